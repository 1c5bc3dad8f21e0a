// The window model, the UI thread's message queue, CWnd and the built-in controls.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "mfc_internal.h"

namespace afx::detail {
namespace {

// State shared by the UI thread and the threads that send to it, guarded by lock. Windows refer to
// each other by handle rather than by pointer, so a reference to a removed window just fails in
// Find. queueChanged wakes the UI thread; sentDone wakes threads blocked in Send.
struct Model {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::unique_ptr<WindowRec>> windows;
  std::vector<HWND> topLevel;  // in creation order
  std::uintptr_t nextId = 0x10000;
  std::deque<QueuedMessage> queue;
  // Wake-ups not yet used up. Each lets one HandleOneMessage call return without a message; a
  // count, unlike a flag, does not merge two of them.
  int wakeups = 0;
  std::condition_variable queueChanged;
  std::condition_variable sentDone;
};

Model& M() {
  static Model* model = new Model;  // outlives every thread that might still send at exit
  return *model;
}

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// Open message boxes, innermost last.
struct OpenBox {
  plat::screen::MessageBoxState state;
  int result = 0;
  bool answered = false;
};
// The boxes live on the stack of their RunMessageBox calls, which take their pointer out again
// before returning.
std::vector<OpenBox*> g_openBoxes;  // under Lock()

// Under Lock(): a message or a wake-up was queued for the UI thread.
void QueueChanged() {
  // Two wake-ups for the two ways HandleOneMessage waits: the condition variable, or the screen's
  // own event loop. WakeUp runs with Lock() held and so must not take it.
  M().queueChanged.notify_all();
  plat::screen::GetScreen()->WakeUp();
}

}  // namespace

std::mutex& Lock() { return M().lock; }

// The caller holds Lock(), and the pointer is good only while it does: once the lock is released,
// RemoveWindowRec may free the record.
WindowRec* Find(HWND hwnd) {
  auto it = M().windows.find(Key(hwnd));
  return it == M().windows.end() ? nullptr : it->second.get();
}

HWND CreateWindowRec(std::unique_ptr<WindowRec> rec) {
  std::lock_guard<std::mutex> lk(Lock());
  // Handles are consecutive numbers used as map keys, not addresses: the first window gets
  // 0x10000, the next 0x10001.
  HWND hwnd = reinterpret_cast<HWND>(M().nextId++);
  rec->hwnd = hwnd;
  if (rec->parent) {
    if (WindowRec* parent = Find(rec->parent)) parent->children.push_back(hwnd);
  } else {
    M().topLevel.push_back(hwnd);
  }
  M().windows[Key(hwnd)] = std::move(rec);
  return hwnd;
}

void RemoveWindowRec(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Lock());
  std::vector<HWND> gone{hwnd};
  // Collects the window and all its descendants; the list grows while it is walked, hence the
  // index instead of an iterator. The records are erased only afterwards, because their child
  // lists are still being read here.
  for (std::size_t i = 0; i < gone.size(); ++i) {
    WindowRec* rec = Find(gone[i]);
    if (!rec) continue;
    gone.insert(gone.end(), rec->children.begin(), rec->children.end());
  }
  for (HWND h : gone) M().windows.erase(Key(h));
  auto& top = M().topLevel;
  top.erase(std::remove(top.begin(), top.end(), hwnd), top.end());
  // A thread blocked in SendMessage to a window that is gone returns at once.
  auto& q = M().queue;
  for (auto it = q.begin(); it != q.end();) {
    if (std::find(gone.begin(), gone.end(), it->hwnd) != gone.end()) {
      if (it->completion) {
        it->completion->result = 0;
        it->completion->done = true;
      }
      it = q.erase(it);
    } else {
      ++it;
    }
  }
  M().sentDone.notify_all();
}

// Delivers a message on the window's own thread and returns its result, or 0 if the window is
// gone. The caller must not hold Lock(), which is taken here and again by Dispatch.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  if (!rec) return 0;
  // On the window's own thread the message is handled directly: queued, it would wait for the very
  // thread that is blocked here.
  if (rec->thread == std::this_thread::get_id()) {
    lk.unlock();
    return Dispatch(hwnd, message, wParam, lParam);
  }
  // This can live on the stack because the wait below ends only when done is set, by
  // HandleOneMessage after the handler or by RemoveWindowRec.
  SentCompletion completion;
  M().queue.push_back({hwnd, message, wParam, lParam, &completion});
  QueueChanged();
  M().sentDone.wait(lk, [&] { return completion.done; });
  return completion.result;
}

bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lk(Lock());
  if (!Find(hwnd)) return false;
  M().queue.push_back({hwnd, message, wParam, lParam, nullptr});
  QueueChanged();
  return true;
}

void Wake() {
  WakeThen([] {});
}

// Runs change under Lock() in the same step as the wake-up, so the UI thread cannot use up the
// wake-up before the change is made. change must not call anything that takes Lock(), such as Send
// or Post.
void WakeThen(const std::function<void()>& change) {
  std::lock_guard<std::mutex> lk(Lock());
  ++M().wakeups;
  QueueChanged();
  change();
}

void HandleOneMessage() {
  QueuedMessage m;
  plat::screen::Screen* screen = plat::screen::GetScreen();
  const bool screenLoop = screen->RunsEventLoop();
  {
    std::unique_lock<std::mutex> lk(Lock());
    auto ready = [] { return !M().queue.empty() || M().wakeups > 0; };
    if (!screenLoop) {
      M().queueChanged.wait(lk, ready);
    } else {
      // The display's events are handled while waiting; a message queued meanwhile wakes it.
      while (!ready()) {
        // Released while the screen waits, so that its event handling and other threads can reach
        // the model; the condition is tested again after relocking.
        lk.unlock();
        screen->WaitForMessages();
        lk.lock();
      }
    }
    // An empty queue means that a wake-up ended the wait. Queued messages go first and leave the
    // count alone, so a pending wake-up is still there for a later call.
    if (M().queue.empty()) {
      --M().wakeups;
      return;
    }
    m = M().queue.front();
    M().queue.pop_front();
  }
  // Dispatched without the lock, since handlers send messages and may even run a nested message
  // loop.
  LRESULT result = Dispatch(m.hwnd, m.message, m.wParam, m.lParam);
  // The message has left the queue, so RemoveWindowRec can no longer complete it: the sender is
  // released here even if the handler destroyed the window.
  if (m.completion) {
    std::lock_guard<std::mutex> lk(Lock());
    m.completion->result = result;
    m.completion->done = true;
    M().sentDone.notify_all();
  }
}

void Notify(HWND window, plat::screen::Change what, int control) {
  plat::screen::GetScreen()->Changed(window, what, control);
}

// Follows the parents up to the window that has none. The result is null if the window or one of
// its ancestors no longer exists.
HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  while (rec && rec->parent) rec = Find(rec->parent);
  return rec ? rec->hwnd : nullptr;
}

// Shows a modal box and returns the button chosen. A screen that answers at once ends it directly;
// otherwise messages are handled here, in a nested loop, until AnswerMessageBox fills in the
// result. It must run on the UI thread, as it takes messages from the queue.
int RunMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  OpenBox box;
  box.state.owner = owner;
  box.state.text = text ? text : "";
  box.state.caption = caption ? caption : "";
  box.state.type = type;
  {
    std::lock_guard<std::mutex> lk(Lock());
    // A count, because boxes can nest over one owner: the owner takes input again only when the
    // last of them has closed.
    if (WindowRec* rec = Find(owner)) ++rec->modalDisabled;
    g_openBoxes.push_back(&box);
  }
  int result = 0;
  bool answered = plat::screen::GetScreen()->ShowMessageBox(box.state, &result);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(Lock());
      // Tested before waiting, because another thread may answer between ShowMessageBox and the
      // first pass. An outer box answered while an inner one is open is noticed only after the
      // inner loop returns.
      if (answered || box.answered) {
        if (!answered) result = box.result;
        g_openBoxes.erase(std::find(g_openBoxes.begin(), g_openBoxes.end(), &box));
        // Looked up again, as a handler may have destroyed the owner while the box was open.
        if (WindowRec* rec = Find(owner)) --rec->modalDisabled;
        break;
      }
    }
    HandleOneMessage();
  }
  if (!answered) plat::screen::GetScreen()->MessageBoxClosed(box.state);
  if (owner) Notify(owner, plat::screen::Change::Control, 0);
  return result;
}

namespace {

// A disabled window or one with an open box blocks the input of everything inside it: with a box
// over a dialog, a click on the dialog's enabled button is refused. The caller holds Lock().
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
  // Unlocks before notifying, because an observer may query windows and so take Lock() itself. It
  // can be called once per message: unlocking a second time would throw.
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
      // wParam counts the terminator: a size of 5 and the text "Status" give "Stat", a null and
      // the result 4.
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
      // The two flags have opposite senses, so equal values mean a real change: a disabled window
      // being enabled has both true. Enabling an enabled window reports nothing.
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
      // The item and its text belong to the caller, which is blocked until this returns, so the
      // text is copied into the menu. A separator has neither id nor text.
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
      // right and bottom carry the width and height here, not coordinates, as SetWindowPos fills
      // them.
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
    case WM_AFX_MINIMIZE:
      rec->minimized = wParam != 0;
      lk.unlock();
      // Painting goes through Dispatch so that the window's own paint handler runs, with the new
      // minimized state already in place.
      Dispatch(hwnd, WM_PAINT, 0, 0);
      return 0;
    case WM_AFX_MESSAGEBOX: {
      // RunMessageBox takes the lock itself and handles further messages, so it cannot start with
      // the lock held.
      lk.unlock();
      const auto* req = reinterpret_cast<const BoxRequest*>(lParam);
      return RunMessageBox(hwnd, req->text, req->caption, req->type);
    }
    case WM_AFX_USERCLICK:
      // A click becomes a WM_COMMAND to the parent, as from a real button. It is dropped for a
      // disabled button, a blocked dialog, another kind of control or a button without a parent.
      if (!UserInputAllowed(rec) || rec->klass != "BUTTON" || !rec->parent) return 0;
      lk.unlock();
      return Dispatch(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                      reinterpret_cast<LPARAM>(hwnd));
    case WM_AFX_USERSELECT:
      if (!UserInputAllowed(rec) || !combo) return 0;
      if (wParam >= rec->items.size()) return 0;
      // Stored before the parent hears of it, so that its CBN_SELCHANGE handler reads the new
      // selection. CB_SETCURSEL, the program's own change, sends no such message.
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
      // The system uses the low four bits of the command itself, so they are masked off: 0xF063
      // still counts as SC_CLOSE, 0xF060.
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
        // The cast through int restores a negative index that was widened to WPARAM. Passing -1 is
        // thus out of range, clears the selection and returns CB_ERR.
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
        // Copies the terminator too. The message carries no buffer size, so the caller must
        // provide room for the length from CB_GETLBTEXTLEN plus one.
        std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
        return static_cast<LRESULT>(item.size());
      }
      default:
        return 0;
    }
  }
  if (progress) {
    auto clampPos = [rec] {
      // std::clamp needs its lower bound first, but the range may be given backwards: from 100
      // down to 0, a position of 150 becomes 100.
      rec->pos = std::clamp(rec->pos, std::min(rec->rangeMin, rec->rangeMax),
                            std::max(rec->rangeMin, rec->rangeMax));
    };
    switch (message) {
      case PBM_SETRANGE32:
      case PBM_SETRANGE: {
        // The old range is packed into 16 bits a side, lower limit in the low word: 0 to 100
        // returns 0x00640000. Wider limits are cut off in this result only.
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

// Gives the message to the attached object's WindowProc, or to the built-in procedure if there is
// none. The lock is released first because both take it again. The caller must be on the window's
// thread; Send sees to that for other threads.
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

// Goes straight to BuiltinProc: through Dispatch, the object's WindowProc would be called again
// and the two would recurse without end.
LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return BuiltinProc(hwnd, message, wParam, lParam);
}

}  // namespace afx::detail

using namespace afx::detail;

std::vector<HWND> plat::screen::TopLevelWindows() {
  std::lock_guard<std::mutex> lk(Lock());
  std::vector<HWND> out;
  for (HWND h : M().topLevel)
    if (WindowRec* rec = Find(h); rec && rec->shown) out.push_back(h);
  return out;
}

bool plat::screen::AnswerMessageBox(int result) {
  std::lock_guard<std::mutex> lk(Lock());
  for (auto it = g_openBoxes.rbegin(); it != g_openBoxes.rend(); ++it) {
    // The innermost open box is answered first. An answered one stays listed until its own loop
    // runs again, so a second call in the meantime reaches the next box outward.
    if ((*it)->answered) continue;
    (*it)->result = result;
    (*it)->answered = true;
    // The answer is no message, so without this wake-up the box's loop would stay blocked in
    // HandleOneMessage.
    ++M().wakeups;
    QueueChanged();
    return true;
  }
  return false;
}

std::vector<plat::screen::MessageBoxState> plat::screen::OpenMessageBoxes() {
  std::lock_guard<std::mutex> lk(Lock());
  std::vector<MessageBoxState> out;
  for (const OpenBox* box : g_openBoxes)
    if (!box->answered) out.push_back(box->state);
  return out;
}

// ---- message maps -------------------------------------------------------------------------------
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // An entry with a null thunk ends a table, and a map without a base function ends the chain that
  // FindMessageEntry walks.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived class first, so its handler hides one in a base class. For WM_COMMAND
// the control id in the low word and the notification code in the high word must match as well.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->thunk; ++e) {
      if (e->nMessage != message) continue;
      if (message == WM_COMMAND && (e->nID != LOWORD(wParam) || e->nCode != HIWORD(wParam)))
        continue;
      return e;
    }
  }
  return nullptr;
}

// ---- CWnd ---------------------------------------------------------------------------------------
CWnd::~CWnd() {
  if (!m_hWnd) return;
  bool own = false;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(m_hWnd);
    // An object may hold a handle without owning the window: DDX_Control fills in m_hWnd but not
    // the record's object. Destroying such a control leaves its window alone.
    own = rec && rec->object == this;
  }
  if (own) RemoveWindowRec(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return Send(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return Post(m_hWnd, message, wParam, lParam);
}

void CWnd::SetWindowText(LPCSTR text) {
  Send(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int CWnd::GetWindowText(LPSTR buffer, int maxCount) const {
  // Terminated in advance, so the caller reads an empty string even if the window is gone and
  // nothing handles the message.
  if (maxCount > 0) buffer[0] = '\0';
  return static_cast<int>(Send(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(std::max(maxCount, 0)),
                               reinterpret_cast<LPARAM>(buffer)));
}

int CWnd::GetWindowTextLength() const {
  return static_cast<int>(Send(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}

void CWnd::GetWindowText(CString& text) const {
  // The text may change between the two messages: the buffer bounds the copy either way.
  std::string buffer(static_cast<std::size_t>(GetWindowTextLength()) + 1, '\0');
  GetWindowText(buffer.data(), static_cast<int>(buffer.size()));
  text = buffer.c_str();
}

BOOL CWnd::EnableWindow(BOOL enable) {
  return static_cast<BOOL>(Send(m_hWnd, WM_AFX_ENABLE, enable ? 1 : 0, 0));
}

BOOL CWnd::IsWindowEnabled() const {
  return static_cast<BOOL>(Send(m_hWnd, WM_AFX_ISENABLED, 0, 0));
}

BOOL CWnd::IsIconic() const { return static_cast<BOOL>(Send(m_hWnd, WM_AFX_ISICONIC, 0, 0)); }

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      Send(m_hWnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL) {
  bool has = false;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(m_hWnd);
    has = rec && (rec->style & WS_SYSMENU);
  }
  if (!has) return nullptr;
  // The menu has no handle of its own: it carries the window's, and AppendMenu sends the new item
  // to that window.
  m_systemMenu.m_hMenu = reinterpret_cast<HMENU>(m_hWnd);
  return &m_systemMenu;
}

// The rectangle is zeroed first, so a window that no longer exists gives an empty one rather than
// leftover values.
void CWnd::GetClientRect(LPRECT rect) const {
  *rect = RECT{0, 0, 0, 0};
  Send(m_hWnd, WM_AFX_CLIENTRECT, 0, reinterpret_cast<LPARAM>(rect));
}

void CWnd::GetWindowRect(LPRECT rect) const {
  *rect = RECT{0, 0, 0, 0};
  Send(m_hWnd, WM_AFX_WINDOWRECT, 0, reinterpret_cast<LPARAM>(rect));
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
  // One window per top level and no overlapping siblings: the stacking order has no use here.
  RECT to{x, y, cx, cy};
  return static_cast<BOOL>(Send(m_hWnd, WM_AFX_SETPOS, flags, reinterpret_cast<LPARAM>(&to)));
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : nullptr;
  plat::screen::Rect size;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(m_hWnd);
    if (!rec) return;
    if (!owner) owner = rec->owner;
    size = rec->rect;
  }
  // Called after the lock is released, since CenteredOver takes it to look up the owner.
  const plat::screen::Rect at = CenteredOver(owner, size);
  SetWindowPos(nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  // The request can stay on the stack, because Send returns only after the box has closed. The box
  // runs on the window's thread, whichever thread asks.
  BoxRequest req{text, caption ? caption : "Error", type};
  return static_cast<int>(Send(m_hWnd, WM_AFX_MESSAGEBOX, 0, reinterpret_cast<LPARAM>(&req)));
}

// The object keeps the handle of its destroyed window: workers may still read it, and every
// message to it returns at once. Handles are never reused.
BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  HWND hwnd = m_hWnd;
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (!Find(hwnd)) return FALSE;
  }
  // The handler runs while the window and its controls still exist, so it can read them. The
  // observer is told only after the records are gone.
  Dispatch(hwnd, WM_DESTROY, 0, 0);
  RemoveWindowRec(hwnd);
  Notify(hwnd, plat::screen::Change::Destroyed, 0);
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers nest: one that opens a message box handles other messages for the same object
  // meanwhile. Restoring the saved values lets a later Default() pass on its own handler's
  // message, not the last nested one.
  const UINT savedMessage = m_currentMessage;
  const WPARAM savedW = m_currentWParam;
  const LPARAM savedL = m_currentLParam;
  m_currentMessage = message;
  m_currentWParam = wParam;
  m_currentLParam = lParam;
  LRESULT result;
  if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, wParam))
    result = e->thunk(this, wParam, lParam);
  else
    result = DefWindowProc(message, wParam, lParam);
  m_currentMessage = savedMessage;
  m_currentWParam = savedW;
  m_currentLParam = savedL;
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  return DefWindowProc(m_currentMessage, m_currentWParam, m_currentLParam);
}

void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }

// The empty paint still matters: the destructor of dc reports Change::Painted.
void CWnd::OnPaint() { CPaintDC dc(this); }

void CWnd::OnDestroy() {}

// ---- menus and painting -------------------------------------------------------------------------
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  MenuAppend item{static_cast<UINT>(idNewItem), newItem};
  return static_cast<BOOL>(Send(reinterpret_cast<HWND>(m_hMenu), WM_AFX_APPENDMENU, flags,
                                reinterpret_cast<LPARAM>(&item)));
}

CPaintDC::CPaintDC(CWnd* wnd) {
  m_hWnd = wnd->m_hWnd;
  m_hDC = reinterpret_cast<HDC>(m_hWnd);
}

CPaintDC::~CPaintDC() { Notify(m_hWnd, plat::screen::Change::Painted, 0); }

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  plat::screen::GetScreen()->DrawIcon(m_hWnd, x, y, icon);
  return TRUE;
}

int GetSystemMetrics(int index) {
  // A desktop at 96 dots per inch, with the caption and frame of a classic window.
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CYCAPTION:
      return 23;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME:
      return 4;
    default:
      return 0;
  }
}

BOOL SystemParametersInfo(UINT action, UINT, void* value, UINT) {
  if (action != SPI_GETWORKAREA || !value) return FALSE;
  const plat::screen::Rect area = plat::screen::GetScreen()->WorkArea();
  *static_cast<RECT*>(value) = RECT{area.x, area.y, area.x + area.cx, area.y + area.cy};
  return TRUE;
}

// Centres on the owner, or on the work area if the owner is null or gone. An owner at 100,100 of
// 400 by 300 puts a window of 200 by 100 at 200,200. It takes Lock(), so the caller must not hold
// it.
plat::screen::Rect afx::detail::CenteredOver(HWND owner, plat::screen::Rect size) {
  plat::screen::Rect over{};
  bool hasOwner = false;
  {
    std::lock_guard<std::mutex> lk(Lock());
    if (WindowRec* o = Find(owner)) {
      over = o->rect;
      hasOwner = true;
    }
  }
  if (!hasOwner) over = plat::screen::GetScreen()->WorkArea();
  size.x = over.x + (over.cx - size.cx) / 2;
  size.y = over.y + (over.cy - size.cy) / 2;
  if (!hasOwner) {
    // A window larger than the work area keeps its top-left corner, and its caption, on it.
    size.x = std::max(size.x, over.x);
    size.y = std::max(size.y, over.y);
  }
  return size;
}

// ---- combo box ----------------------------------------------------------------------------------
int CComboBox::AddString(LPCSTR text) {
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
int CComboBox::GetLBTextLen(int index) const {
  return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}
int CComboBox::GetLBText(int index, LPSTR buffer) const {
  return static_cast<int>(
      SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}
void CComboBox::GetLBText(int index, CString& text) const {
  // One message, so that the item cannot change between asking its length and copying it.
  std::string item;
  // item stays empty in both failing cases: a bad index returns CB_ERR, and a window that is gone
  // returns 0 without touching it.
  if (SendMessage(WM_AFX_GETLBTEXTSTR, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(&item)) == CB_ERR)
    item.clear();
  text = item.c_str();
}
int CComboBox::SetCurSel(int select) {
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(select)));
}
int CComboBox::GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }

// Ties a control object to the dialog's direct child with this id; the first match wins and an
// unknown id leaves the object unattached. A control that already has a handle is skipped, so
// repeated exchanges do no harm.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  if (control.m_hWnd) return;
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* dlg = Find(pDX->m_pDlgWnd->m_hWnd);
  if (!dlg) return;
  for (HWND child : dlg->children) {
    WindowRec* rec = Find(child);
    // A destroyed child stays in its parent's list, so the record may be missing.
    if (rec && rec->id == id) {
      control.m_hWnd = child;
      return;
    }
  }
}
