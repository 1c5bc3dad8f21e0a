// The framework's own window procedure (text, state, the system menu, and the controls' messages),
// the controls' classes, and the synchronisation objects.
#include <afxcmn.h>
#include <afxmt.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "mfc_internal.h"

namespace afx::detail {

namespace {

// Carries out one message for one window of the shared model. Dispatch hands it to the C++ object
// attached to the window, or to BuiltinProc when there is none; DefaultProc goes straight to
// BuiltinProc. That function takes the model's lock, finds the record and offers the message to
// the text, placement and user-input handlers in turn, then to the combo box or progress bar
// handler by class name. Handlers change the record under the lock and release it before they
// notify the screen or dispatch further, because those paths may take the same non-recursive
// mutex.
bool UserInputAllowed(const WindowRec* rec) {
  // Climbs from a control to its dialog, and one blocked level is enough: an enabled button is
  // refused while its dialog has modalDisabled at 1.
  for (; rec; rec = rec->parent ? Find(rec->parent) : nullptr)
    if (!rec->enabled || rec->modalDisabled > 0) return false;
  return true;
}

// One message to a window of the framework's own classes: the window's record, under the lock
// until the screen is told of a change, which happens without it.
struct BuiltinCall {
  std::unique_lock<std::mutex>& lk;
  WindowRec* rec;
  HWND hwnd;
  HWND top;  // the dialog: the window itself, or a control's parent
  int id;
  plat::screen::Change change;  // what a new text changes: the title or a control
  UINT message;
  WPARAM wParam;
  LPARAM lParam;

  // Call at most once per message: it gives up the lock, and unlocking a unique_lock that no
  // longer owns its mutex throws.
  void Changed(plat::screen::Change what) {
    lk.unlock();
    Notify(top, what, id);
  }
};

LRESULT BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Any window's text, state, icons and system menu; nullopt for other messages.
std::optional<LRESULT> TextAndState(BuiltinCall& m) {
  using plat::screen::Change;
  switch (m.message) {
    case WM_SETTEXT:
      m.rec->text = m.lParam ? reinterpret_cast<const char*>(m.lParam) : "";
      m.Changed(m.change);
      return TRUE;
    case WM_GETTEXT: {
      if (m.wParam == 0 || !m.lParam) return 0;
      // One byte is kept for the terminator: with room for 4, "Hello" is copied as "Hel" and 3 is
      // returned. The zero check above keeps wParam - 1 from wrapping.
      const std::size_t n = std::min<std::size_t>(m.wParam - 1, m.rec->text.size());
      std::memcpy(reinterpret_cast<char*>(m.lParam), m.rec->text.data(), n);
      reinterpret_cast<char*>(m.lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(m.rec->text.size());
    case WM_AFX_ENABLE: {
      const bool wasDisabled = !m.rec->enabled;
      m.rec->enabled = m.wParam != 0;
      // The two flags are opposites, so equal values mean the state really changed: disabled
      // before (true) and enabled now (true). Repeating the current state sends no notification.
      if (wasDisabled == m.rec->enabled) m.Changed(Change::Control);
      return wasDisabled;
    }
    case WM_AFX_ISENABLED:
      return m.rec->enabled;
    case WM_SETICON: {
      HICON& slot = m.wParam == ICON_BIG ? m.rec->bigIcon : m.rec->smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(m.lParam);
      m.Changed(Change::Icon);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(m.wParam == ICON_BIG ? m.rec->bigIcon : m.rec->smallIcon);
    case WM_AFX_APPENDMENU: {
      const auto* item = reinterpret_cast<const MenuAppend*>(m.lParam);
      plat::screen::MenuItem mi;
      mi.flags = static_cast<UINT>(m.wParam);
      if (!(mi.flags & MF_SEPARATOR)) {
        mi.id = item->id;
        mi.text = item->text ? item->text : "";
      }
      m.rec->systemMenu.push_back(mi);
      m.Changed(Change::Menu);
      return TRUE;
    }
    case WM_AFX_ISICONIC:
      return m.rec->minimized;
    default:
      return std::nullopt;
  }
}

// Where a window stands and whether it is minimised; nullopt for other messages.
std::optional<LRESULT> Placement(BuiltinCall& m) {
  using plat::screen::Change;
  switch (m.message) {
    case WM_AFX_CLIENTRECT: {
      auto* r = reinterpret_cast<RECT*>(m.lParam);
      *r = RECT{0, 0, m.rec->rect.cx, m.rec->rect.cy};
      return TRUE;
    }
    case WM_AFX_WINDOWRECT: {
      const plat::screen::Rect& at = m.rec->rect;
      *reinterpret_cast<RECT*>(m.lParam) = RECT{at.x, at.y, at.x + at.cx, at.y + at.cy};
      return TRUE;
    }
    case WM_AFX_SETPOS: {
      // The RECT is only a carrier here: right and bottom hold the width and height, as
      // SetWindowPos packs them.
      const auto* to = reinterpret_cast<const RECT*>(m.lParam);
      if (!(m.wParam & SWP_NOMOVE)) {
        m.rec->rect.x = to->left;
        m.rec->rect.y = to->top;
      }
      if (!(m.wParam & SWP_NOSIZE)) {
        m.rec->rect.cx = to->right;
        m.rec->rect.cy = to->bottom;
      }
      m.Changed(m.rec->parent ? Change::Control : Change::Moved);
      return TRUE;
    }
    case WM_AFX_MOVED:
      // The window stands there already: the model only learns its place, for the windows that
      // centre over it and for GetWindowRect.
      if (!m.rec->parent) {
        // The signed cast undoes the one in PostMoved, so a position left of the screen's origin,
        // such as -5, arrives as -5.
        m.rec->rect.x = static_cast<int>(static_cast<LPARAM>(m.wParam));
        m.rec->rect.y = static_cast<int>(m.lParam);
      }
      return 0;
    case WM_AFX_MINIMIZE:
      m.rec->minimized = m.wParam != 0;
      // Dispatch takes the lock itself. Going through it lets an attached object paint, with the
      // new minimised state already stored.
      m.lk.unlock();
      Dispatch(m.hwnd, WM_PAINT, 0, 0);
      return 0;
    default:
      return std::nullopt;
  }
}

// The screen's reports of what the user did, and the boxes and system commands that follow;
// nullopt for other messages.
std::optional<LRESULT> UserInput(BuiltinCall& m) {
  using plat::screen::Change;
  switch (m.message) {
    case WM_AFX_MESSAGEBOX: {
      m.lk.unlock();
      const auto* req = reinterpret_cast<const BoxRequest*>(m.lParam);
      return RunMessageBox(m.hwnd, req->text, req->caption, req->type);
    }
    case WM_AFX_USERCLICK:
      // Checked when the click is handled, not when it was posted, so a click that comes up while
      // a box is open over the dialog is dropped.
      if (!UserInputAllowed(m.rec) || m.rec->klass != "BUTTON" || !m.rec->parent) return 0;
      m.lk.unlock();
      return Dispatch(m.top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m.id), BN_CLICKED),
                      reinterpret_cast<LPARAM>(m.hwnd));
    case WM_AFX_USERSELECT:
      if (!UserInputAllowed(m.rec) || m.rec->klass != "COMBOBOX") return 0;
      if (m.wParam >= m.rec->items.size()) return 0;
      m.rec->selection = static_cast<int>(m.wParam);
      m.Changed(Change::Control);
      // Only a user's choice reports CBN_SELCHANGE; CB_SETCURSEL changes the selection without
      // sending WM_COMMAND.
      return Dispatch(m.top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m.id), CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(m.hwnd));
    case WM_AFX_USERESCAPE:
      if (!UserInputAllowed(m.rec)) return 0;
      m.lk.unlock();
      return Dispatch(m.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    case WM_AFX_USERSYSCOMMAND:
      if (!UserInputAllowed(m.rec)) return 0;
      m.lk.unlock();
      return Dispatch(m.hwnd, WM_SYSCOMMAND, m.wParam, m.lParam);
    case WM_SYSCOMMAND:
      m.lk.unlock();
      // Windows uses the low four bits of a system command internally, so they are masked off
      // before comparing: 0xF063 still matches SC_CLOSE, 0xF060.
      switch (m.wParam & 0xFFF0) {
        case SC_CLOSE:
          return Dispatch(m.hwnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE:
          return BuiltinProc(m.hwnd, WM_AFX_MINIMIZE, 1, 0);
        case SC_RESTORE:
          return BuiltinProc(m.hwnd, WM_AFX_MINIMIZE, 0, 0);
        default:
          return 0;
      }
    default:
      return std::nullopt;
  }
}

// A drop-down list's own messages.
LRESULT ComboBoxProc(BuiltinCall& m) {
  using plat::screen::Change;
  switch (m.message) {
    case CB_ADDSTRING:
      m.rec->items.emplace_back(m.lParam ? reinterpret_cast<const char*>(m.lParam) : "");
      m.Changed(Change::Control);
      return static_cast<LRESULT>(m.rec->items.size() - 1);
    case CB_RESETCONTENT:
      m.rec->items.clear();
      // The old index would point past the emptied list.
      m.rec->selection = CB_ERR;
      m.Changed(Change::Control);
      return TRUE;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(m.rec->items.size());
    case CB_GETCURSEL:
      return m.rec->selection;
    case CB_SETCURSEL: {
      // Narrowing to int first makes -1 come out as -1 whether the caller widened it as signed or
      // unsigned; it is the usual way to clear the selection.
      const auto index = static_cast<std::intptr_t>(static_cast<int>(m.wParam));
      const bool valid = index >= 0 && static_cast<std::size_t>(index) < m.rec->items.size();
      m.rec->selection = valid ? static_cast<int>(index) : CB_ERR;
      m.Changed(Change::Control);
      return valid ? index : CB_ERR;
    }
    case CB_GETLBTEXTLEN:
      if (m.wParam >= m.rec->items.size()) return CB_ERR;
      return static_cast<LRESULT>(m.rec->items[m.wParam].size());
    case WM_AFX_GETLBTEXTSTR:
      // The string belongs to the sender, which waits in Send while this thread fills it.
      if (m.wParam >= m.rec->items.size()) return CB_ERR;
      *reinterpret_cast<std::string*>(m.lParam) = m.rec->items[m.wParam];
      return static_cast<LRESULT>(m.rec->items[m.wParam].size());
    case CB_GETLBTEXT: {
      if (m.wParam >= m.rec->items.size() || !m.lParam) return CB_ERR;
      const std::string& item = m.rec->items[m.wParam];
      // The message carries no buffer size: the caller must have room for CB_GETLBTEXTLEN's result
      // plus the terminator copied here.
      std::memcpy(reinterpret_cast<char*>(m.lParam), item.c_str(), item.size() + 1);
      return static_cast<LRESULT>(item.size());
    }
    default:
      return 0;
  }
}

// A progress bar's own messages.
LRESULT ProgressProc(BuiltinCall& m) {
  using plat::screen::Change;
  WindowRec* rec = m.rec;
  auto clampPos = [rec] {
    // std::clamp needs its bounds in order, so a reversed range such as 100 to 0 is clamped as 0
    // to 100.
    rec->pos = std::clamp(rec->pos, std::min(rec->rangeMin, rec->rangeMax),
                          std::max(rec->rangeMin, rec->rangeMax));
  };
  switch (m.message) {
    case PBM_SETRANGE32:
    case PBM_SETRANGE: {
      // The previous range is packed into 16-bit halves for both messages, so larger limits are
      // cut; 0 to 100 gives 0x00640000.
      const LRESULT old =
          MAKEWPARAM(static_cast<WORD>(m.rec->rangeMin), static_cast<WORD>(m.rec->rangeMax));
      if (m.message == PBM_SETRANGE32) {
        m.rec->rangeMin = static_cast<int>(m.wParam);
        m.rec->rangeMax = static_cast<int>(m.lParam);
      } else {
        m.rec->rangeMin = LOWORD(static_cast<DWORD_PTR>(m.lParam));
        m.rec->rangeMax = HIWORD(static_cast<DWORD_PTR>(m.lParam));
      }
      // A narrower range pulls the position in: 80 becomes 50 when the range changes to 0 to 50.
      clampPos();
      m.Changed(Change::Control);
      return old;
    }
    case PBM_SETPOS: {
      const int old = m.rec->pos;
      m.rec->pos = static_cast<int>(m.wParam);
      clampPos();
      m.Changed(Change::Control);
      return old;
    }
    case PBM_GETPOS:
      return m.rec->pos;
    default:
      return 0;
  }
}

// The procedure of the window classes that the framework itself provides: text, state, the
// system menu, and the controls' own messages. Any window reaches it through DefWindowProc.
LRESULT BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  if (!rec) return 0;
  const HWND top = rec->parent ? rec->parent : hwnd;
  const auto change = rec->parent ? plat::screen::Change::Control : plat::screen::Change::Title;
  BuiltinCall m{lk, rec, hwnd, top, rec->id, change, message, wParam, lParam};
  // A handler that returns nullopt must still hold the lock, since the next one reads the record
  // at once.
  if (auto result = TextAndState(m)) return *result;
  if (auto result = Placement(m)) return *result;
  if (auto result = UserInput(m)) return *result;
  if (rec->klass == "COMBOBOX") return ComboBoxProc(m);
  if (rec->klass == "msctls_progress32") return ProgressProc(m);
  return 0;
}

}  // namespace

LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = nullptr;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(hwnd);
    if (!rec) return 0;
    // Null for a control, even one bound by DDX_Control, which leaves the record untouched.
    object = rec->object;
  }
  if (object) return object->WindowProc(message, wParam, lParam);
  return BuiltinProc(hwnd, message, wParam, lParam);
}

LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Does not go through Dispatch: a WindowProc that falls back on DefWindowProc would be called
  // again without end.
  return BuiltinProc(hwnd, message, wParam, lParam);
}

}  // namespace afx::detail

using namespace afx::detail;

// ---- combo box ----------------------------------------------------------------------------------
void CComboBox::GetLBText(int index, CString& text) const {
  // One message, so that the item cannot change between asking its length and copying it.
  std::string item;
  // A bad index leaves text empty. So does a vanished window, for which Send returns 0 and item
  // stays as constructed.
  if (SendMessage(WM_AFX_GETLBTEXTSTR, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(&item)) == CB_ERR)
    item.clear();
  text = item.c_str();
}
