// The window model, the UI thread's message queue, message boxes, CWnd, menus and painting, and
// the desktop's measures (system metrics, the work area, centring).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "mfc_internal.h"

namespace afx::detail {
namespace {

// Holds the windows and the message queue behind one lock and carries calls from other threads to
// the thread that pumps messages. Send dispatches at once on the window's own thread; elsewhere it
// queues the message and blocks until HandleOneMessage has dispatched it or RemoveWindowRec has
// dropped it, while Post does not wait. Many CWnd and CMenu methods are thin wrappers over Send,
// so workers can call them. The lock is not recursive, so it is released before Dispatch, Notify
// or a message box. A message box pumps the same queue until it is answered.
struct Model {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::unique_ptr<WindowRec>> windows;
  std::vector<HWND> topLevel;  // in creation order
  std::uintptr_t nextId = 0x10000;
  std::deque<QueuedMessage> queue;
  // Counts wake-ups that carry no message; each lets one HandleOneMessage call return so that its
  // caller can test its own condition again.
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
std::vector<OpenBox*> g_openBoxes;  // under Lock()

// Under Lock(): a message or a wake-up was queued for the UI thread.
void QueueChanged() {
  // Both kinds of wait are woken: the condition variable for a plain loop, WakeUp for a screen
  // that runs its own event loop.
  M().queueChanged.notify_all();
  plat::screen::GetScreen()->WakeUp();
}

}  // namespace

std::mutex& Lock() { return M().lock; }

WindowRec* Find(HWND hwnd) {
  auto it = M().windows.find(Key(hwnd));
  return it == M().windows.end() ? nullptr : it->second.get();
}

HWND CreateWindowRec(std::unique_ptr<WindowRec> rec) {
  std::lock_guard<std::mutex> lk(Lock());
  HWND hwnd = reinterpret_cast<HWND>(M().nextId++);
  rec->hwnd = hwnd;
  if (rec->parent) {
    // A parent must be created before its controls, or they are missing from its children and
    // RemoveWindowRec would not take them along.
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
  // The list grows while it is walked, so it is indexed rather than iterated: a dialog with two
  // controls goes from 1 entry to 3.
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
      // The completion is on the blocked sender's stack and stays valid because the sender cannot
      // return before done is set.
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

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  if (!rec) return 0;
  // Queueing here would deadlock: this thread would wait for a message that it has to handle
  // itself.
  if (rec->thread == std::this_thread::get_id()) {
    lk.unlock();
    return Dispatch(hwnd, message, wParam, lParam);
  }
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
  // True means queued, not handled: the message is dropped if the window is removed first.
  return true;
}

void Wake() {
  WakeThen([] {});
}

void WakeThen(const std::function<void()>& change) {
  std::lock_guard<std::mutex> lk(Lock());
  ++M().wakeups;
  QueueChanged();
  // Runs under the lock, so change must not call anything that takes Lock().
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
        lk.unlock();
        screen->WaitForMessages();
        lk.lock();
      }
    }
    // Messages go first and leave the wake-up counted: with one of each, this call dispatches and
    // the next one takes the count to 0 and returns.
    if (M().queue.empty()) {
      --M().wakeups;
      return;
    }
    // Taken off the queue before Dispatch, which can enter this function again through a box or
    // dialog and would otherwise handle the same message twice. RemoveWindowRec no longer finds it
    // there, so its sender is released below.
    m = M().queue.front();
    M().queue.pop_front();
  }
  LRESULT result = Dispatch(m.hwnd, m.message, m.wParam, m.lParam);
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

HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* rec = Find(hwnd);
  while (rec && rec->parent) rec = Find(rec->parent);
  return rec ? rec->hwnd : nullptr;
}

int RunMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  OpenBox box;
  box.state.owner = owner;
  box.state.text = text ? text : "";
  box.state.caption = caption ? caption : "";
  box.state.type = type;
  {
    std::lock_guard<std::mutex> lk(Lock());
    // A count, not a flag, so that two boxes over one owner keep it disabled until both have
    // closed.
    if (WindowRec* rec = Find(owner)) ++rec->modalDisabled;
    // Registered before the screen shows it, so an answer from another thread during
    // ShowMessageBox finds the box.
    g_openBoxes.push_back(&box);
  }
  int result = 0;
  // True means the screen already has the answer in result; false leaves the box open until
  // AnswerMessageBox marks it.
  bool answered = plat::screen::GetScreen()->ShowMessageBox(box.state, &result);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(Lock());
      if (answered || box.answered) {
        if (!answered) result = box.result;
        g_openBoxes.erase(std::find(g_openBoxes.begin(), g_openBoxes.end(), &box));
        // Looked up again because the messages handled meanwhile may have destroyed the owner.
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

}  // namespace afx::detail

using namespace afx::detail;

std::vector<HWND> plat::screen::TopLevelWindows() {
  std::lock_guard<std::mutex> lk(Lock());
  std::vector<HWND> out;
  // A dialog still in WM_INITDIALOG is left out, since DoModal sets shown after it.
  for (HWND h : M().topLevel)
    if (WindowRec* rec = Find(h); rec && rec->shown) out.push_back(h);
  return out;
}

bool plat::screen::AnswerMessageBox(int result) {
  std::lock_guard<std::mutex> lk(Lock());
  // Newest box first. One that is answered but whose loop has not yet removed it is skipped, so
  // two quick calls answer two nested boxes.
  for (auto it = g_openBoxes.rbegin(); it != g_openBoxes.rend(); ++it) {
    if ((*it)->answered) continue;
    (*it)->result = result;
    (*it)->answered = true;
    ++M().wakeups;
    QueueChanged();
    return true;
  }
  return false;
}

bool plat::screen::AnswerMessageBox(const MessageBoxState& state, int result) {
  std::lock_guard<std::mutex> lk(Lock());
  for (OpenBox* box : g_openBoxes) {
    // Matched by address: the state must be the one given to ShowMessageBox, not a copy from
    // OpenMessageBoxes.
    if (&box->state != &state) continue;
    if (box->answered) return false;
    box->result = result;
    box->answered = true;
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

// ---- CWnd ---------------------------------------------------------------------------------------
CWnd::~CWnd() {
  if (!m_hWnd) return;
  bool own = false;
  {
    std::lock_guard<std::mutex> lk(Lock());
    WindowRec* rec = Find(m_hWnd);
    // A wrapper bound to a control by DDX_Control shares the handle but is not the record's
    // object, so destroying it leaves the control alone.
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
  // Leaves an empty string when the window is gone, as Send then returns 0 without touching the
  // buffer.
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
  // The menu handle is the window handle itself, which is how AppendMenu knows where to send its
  // item.
  m_systemMenu.m_hMenu = reinterpret_cast<HMENU>(m_hWnd);
  return &m_systemMenu;
}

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
  const plat::screen::Rect at = CenteredOver(owner, size);
  SetWindowPos(nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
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
  // WM_DESTROY goes out while the record exists, so its handler can still read the window; the
  // screen hears of it last, when GetWindowState already fails.
  Dispatch(hwnd, WM_DESTROY, 0, 0);
  RemoveWindowRec(hwnd);
  Notify(hwnd, plat::screen::Change::Destroyed, 0);
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProc(m_hWnd, message, wParam, lParam);
}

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
  // An owner at x 100 and 400 wide puts a 200 wide window at 100 + 200 / 2 = 200; a 600 wide one
  // lands at 0.
  size.x = over.x + (over.cx - size.cx) / 2;
  size.y = over.y + (over.cy - size.cy) / 2;
  if (!hasOwner) {
    // A window larger than the work area keeps its top-left corner, and its caption, on it.
    size.x = std::max(size.x, over.x);
    size.y = std::max(size.y, over.y);
  }
  return size;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // A control that is already bound keeps its window, so repeated exchanges change nothing.
  if (control.m_hWnd) return;
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* dlg = Find(pDX->m_pDlgWnd->m_hWnd);
  if (!dlg) return;
  for (HWND child : dlg->children) {
    WindowRec* rec = Find(child);
    if (rec && rec->id == id) {
      // Just the handle is set, the first child with that id winning; the record's object is not,
      // so Dispatch goes on using BuiltinProc.
      control.m_hWnd = child;
      return;
    }
  }
}
