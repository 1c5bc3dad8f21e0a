// The window model as screens and drivers see it, and a user's input.
#include <algorithm>

#include "mfc_internal.h"

using namespace afx::detail;

namespace plat::screen {

namespace {
// Lets a screen or driver read the window model and act as its user. GetWindowState copies a
// dialog and its controls out under the model's lock, so a caller holds no pointer into it. The
// Post functions only queue private messages, which the UI thread acts on later. GetScreen gives
// the screen that SetScreen chose, or a fallback.
Screen* g_screen = nullptr;

HWND ControlOf(HWND dialog, int id) {
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* rec = Find(dialog);
  if (!rec) return nullptr;
  for (HWND child : rec->children) {
    WindowRec* c = Find(child);
    if (c && c->id == id) return child;
  }
  return nullptr;
}

// Reads the record without locking; GetWindowState holds the lock.
void FillControl(const WindowRec& rec, ControlState* out) {
  out->hwnd = rec.hwnd;
  out->id = rec.id;
  out->klass = rec.klass;
  out->text = rec.text;
  out->style = rec.style;
  out->enabled = rec.enabled;
  out->rect = rec.rect;
  out->items = rec.items;
  out->selection = rec.selection;
  out->rangeMin = rec.rangeMin;
  out->rangeMax = rec.rangeMax;
  out->pos = rec.pos;
}
}  // namespace

const ControlState* WindowState::Control(int id) const {
  for (const ControlState& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

void SetScreen(Screen* screen) { g_screen = screen; }

Screen* GetScreen() {
  // Never deleted, so threads still running at exit can use it. It also serves again after
  // SetScreen(nullptr).
  static Headless* fallback = new Headless;
  return g_screen ? g_screen : fallback;
}

bool GetWindowState(HWND window, WindowState* out) {
  std::lock_guard<std::mutex> lk(Lock());
  WindowRec* rec = Find(window);
  if (!rec) return false;
  *out = WindowState{};
  out->hwnd = rec->hwnd;
  out->templateId = rec->templateId;
  out->title = rec->text;
  out->style = rec->style;
  // An open box or dialog makes its owner look disabled while the owner's own enabled flag stays
  // as it was.
  out->enabled = rec->enabled && rec->modalDisabled == 0;
  out->minimized = rec->minimized;
  out->rect = rec->rect;
  out->bigIcon = rec->bigIcon;
  out->smallIcon = rec->smallIcon;
  out->systemMenu = rec->systemMenu;
  for (HWND child : rec->children) {
    if (WindowRec* c = Find(child)) {
      out->controls.emplace_back();
      FillControl(*c, &out->controls.back());
    }
  }
  return true;
}

void PostClick(HWND dialog, int controlId) {
  // ControlOf has released the lock before Post takes it; if the control vanishes in between, Post
  // queues nothing.
  if (HWND control = ControlOf(dialog, controlId)) Post(control, WM_AFX_USERCLICK, 0, 0);
}

void PostSelect(HWND dialog, int controlId, int index) {
  if (HWND control = ControlOf(dialog, controlId))
    Post(control, WM_AFX_USERSELECT, static_cast<WPARAM>(index), 0);
}

void PostEscape(HWND dialog) { Post(dialog, WM_AFX_USERESCAPE, 0, 0); }

void PostClose(HWND dialog) { Post(dialog, WM_AFX_USERSYSCOMMAND, SC_CLOSE, 0); }

void PostSystemCommand(HWND dialog, UINT command) {
  Post(dialog, WM_AFX_USERSYSCOMMAND, command, 0);
}

void PostMinimize(HWND dialog, bool minimized) {
  Post(dialog, WM_AFX_MINIMIZE, minimized ? 1 : 0, 0);
}

void PostMoved(HWND dialog, int x, int y) {
  Post(dialog, WM_AFX_MOVED, static_cast<WPARAM>(static_cast<LPARAM>(x)), static_cast<LPARAM>(y));
}

}  // namespace plat::screen
