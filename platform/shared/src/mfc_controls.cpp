// The framework's own window procedure (text, state, the system menu, and the controls' messages),
// the controls' classes, and the synchronisation objects.
#include <afxcmn.h>
#include <afxmt.h>

#include <algorithm>
#include <cstring>

#include "mfc_internal.h"

namespace afx::detail {

namespace {

bool UserInputAllowed(const WindowRec* rec) {
  for (; rec; rec = rec->parent ? Find(rec->parent) : nullptr)
    if (!rec->enabled || rec->modalDisabled > 0) return false;
  return true;
}

// The procedure of the window classes that the framework itself provides: text, state, the
// system menu, and the controls' own messages. Any window reaches it through DefWindowProc.
LRESULT BuiltinProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  using plat::screen::Change;
  std::unique_lock<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  if (!rec) return 0;
  const HWND top = rec->parent ? rec->parent : hwnd;
  const int id = rec->id;
  const Change change = rec->parent ? Change::Control : Change::Title;
  auto changed = [&](Change what) {
    lk.unlock();
    Notify(top, what, id);
  };
  const bool combo = rec->klass == "COMBOBOX";
  const bool progress = rec->klass == "msctls_progress32";
  switch (message) {
    case WM_SETTEXT:
      rec->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      changed(change);
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || !lParam) return 0;
      const std::size_t n = std::min<std::size_t>(wParam - 1, rec->text.size());
      std::memcpy(reinterpret_cast<char*>(lParam), rec->text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(rec->text.size());
    case WM_AFX_ENABLE: {
      const bool wasDisabled = !rec->enabled;
      rec->enabled = wParam != 0;
      if (wasDisabled == rec->enabled) changed(Change::Control);
      return wasDisabled;
    }
    case WM_AFX_ISENABLED:
      return rec->enabled;
    case WM_SETICON: {
      HICON& slot = wParam == ICON_BIG ? rec->bigIcon : rec->smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      changed(Change::Icon);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? rec->bigIcon : rec->smallIcon);
    case WM_AFX_APPENDMENU: {
      const auto* item = reinterpret_cast<const MenuAppend*>(lParam);
      plat::screen::MenuItem mi;
      mi.flags = static_cast<UINT>(wParam);
      if (!(mi.flags & MF_SEPARATOR)) {
        mi.id = item->id;
        mi.text = item->text ? item->text : "";
      }
      rec->systemMenu.push_back(mi);
      changed(Change::Menu);
      return TRUE;
    }
    case WM_AFX_ISICONIC:
      return rec->minimized;
    case WM_AFX_CLIENTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      *r = RECT{0, 0, rec->rect.cx, rec->rect.cy};
      return TRUE;
    }
    case WM_AFX_WINDOWRECT: {
      const plat::screen::Rect& at = rec->rect;
      *reinterpret_cast<RECT*>(lParam) = RECT{at.x, at.y, at.x + at.cx, at.y + at.cy};
      return TRUE;
    }
    case WM_AFX_SETPOS: {
      const auto* to = reinterpret_cast<const RECT*>(lParam);
      if (!(wParam & SWP_NOMOVE)) {
        rec->rect.x = to->left;
        rec->rect.y = to->top;
      }
      if (!(wParam & SWP_NOSIZE)) {
        rec->rect.cx = to->right;
        rec->rect.cy = to->bottom;
      }
      changed(rec->parent ? Change::Control : Change::Moved);
      return TRUE;
    }
    case WM_AFX_MOVED:
      // The window stands there already: the model only learns its place, for the windows that
      // centre over it and for GetWindowRect.
      if (!rec->parent) {
        rec->rect.x = static_cast<int>(static_cast<LPARAM>(wParam));
        rec->rect.y = static_cast<int>(lParam);
      }
      return 0;
    case WM_AFX_MINIMIZE:
      rec->minimized = wParam != 0;
      lk.unlock();
      Dispatch(hwnd, WM_PAINT, 0, 0);
      return 0;
    case WM_AFX_MESSAGEBOX: {
      lk.unlock();
      const auto* req = reinterpret_cast<const BoxRequest*>(lParam);
      return RunMessageBox(hwnd, req->text, req->caption, req->type);
    }
    case WM_AFX_USERCLICK:
      if (!UserInputAllowed(rec) || rec->klass != "BUTTON" || !rec->parent) return 0;
      lk.unlock();
      return Dispatch(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                      reinterpret_cast<LPARAM>(hwnd));
    case WM_AFX_USERSELECT:
      if (!UserInputAllowed(rec) || !combo) return 0;
      if (wParam >= rec->items.size()) return 0;
      rec->selection = static_cast<int>(wParam);
      changed(Change::Control);
      return Dispatch(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(hwnd));
    case WM_AFX_USERESCAPE:
      if (!UserInputAllowed(rec)) return 0;
      lk.unlock();
      return Dispatch(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    case WM_AFX_USERSYSCOMMAND:
      if (!UserInputAllowed(rec)) return 0;
      lk.unlock();
      return Dispatch(hwnd, WM_SYSCOMMAND, wParam, lParam);
    case WM_SYSCOMMAND:
      lk.unlock();
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          return Dispatch(hwnd, WM_CLOSE, 0, 0);
        case SC_MINIMIZE:
          return BuiltinProc(hwnd, WM_AFX_MINIMIZE, 1, 0);
        case SC_RESTORE:
          return BuiltinProc(hwnd, WM_AFX_MINIMIZE, 0, 0);
        default:
          return 0;
      }
    default:
      break;
  }
  if (combo) {
    switch (message) {
      case CB_ADDSTRING:
        rec->items.emplace_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
        changed(Change::Control);
        return static_cast<LRESULT>(rec->items.size() - 1);
      case CB_RESETCONTENT:
        rec->items.clear();
        rec->selection = CB_ERR;
        changed(Change::Control);
        return TRUE;
      case CB_GETCOUNT:
        return static_cast<LRESULT>(rec->items.size());
      case CB_GETCURSEL:
        return rec->selection;
      case CB_SETCURSEL: {
        const auto index = static_cast<std::intptr_t>(static_cast<int>(wParam));
        const bool valid = index >= 0 && static_cast<std::size_t>(index) < rec->items.size();
        rec->selection = valid ? static_cast<int>(index) : CB_ERR;
        changed(Change::Control);
        return valid ? index : CB_ERR;
      }
      case CB_GETLBTEXTLEN:
        if (wParam >= rec->items.size()) return CB_ERR;
        return static_cast<LRESULT>(rec->items[wParam].size());
      case WM_AFX_GETLBTEXTSTR:
        if (wParam >= rec->items.size()) return CB_ERR;
        *reinterpret_cast<std::string*>(lParam) = rec->items[wParam];
        return static_cast<LRESULT>(rec->items[wParam].size());
      case CB_GETLBTEXT: {
        if (wParam >= rec->items.size() || !lParam) return CB_ERR;
        const std::string& item = rec->items[wParam];
        std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
        return static_cast<LRESULT>(item.size());
      }
      default:
        return 0;
    }
  }
  if (progress) {
    auto clampPos = [rec] {
      rec->pos = std::clamp(rec->pos, std::min(rec->rangeMin, rec->rangeMax),
                            std::max(rec->rangeMin, rec->rangeMax));
    };
    switch (message) {
      case PBM_SETRANGE32:
      case PBM_SETRANGE: {
        const LRESULT old =
            MAKEWPARAM(static_cast<WORD>(rec->rangeMin), static_cast<WORD>(rec->rangeMax));
        if (message == PBM_SETRANGE32) {
          rec->rangeMin = static_cast<int>(wParam);
          rec->rangeMax = static_cast<int>(lParam);
        } else {
          rec->rangeMin = LOWORD(static_cast<DWORD_PTR>(lParam));
          rec->rangeMax = HIWORD(static_cast<DWORD_PTR>(lParam));
        }
        clampPos();
        changed(Change::Control);
        return old;
      }
      case PBM_SETPOS: {
        const int old = rec->pos;
        rec->pos = static_cast<int>(wParam);
        clampPos();
        changed(Change::Control);
        return old;
      }
      case PBM_GETPOS:
        return rec->pos;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = nullptr;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(hwnd);
    if (!rec) return 0;
    object = rec->object;
  }
  if (object) return object->WindowProc(message, wParam, lParam);
  return BuiltinProc(hwnd, message, wParam, lParam);
}

LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return BuiltinProc(hwnd, message, wParam, lParam);
}

}  // namespace afx::detail

using namespace afx::detail;

// ---- combo box ----------------------------------------------------------------------------------
void CComboBox::GetLBText(int index, CString& text) const {
  // One message, so that the item cannot change between asking its length and copying it.
  std::string item;
  if (SendMessage(WM_AFX_GETLBTEXTSTR, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(&item)) == CB_ERR)
    item.clear();
  text = item.c_str();
}
