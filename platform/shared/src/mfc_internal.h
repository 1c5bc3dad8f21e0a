// The window model and the UI thread's message queue, shared by the mfc_*.cpp files.
#pragma once

#include <afxwin.h>
#include <resdata.h>
#include <screen.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace afx::detail {

// Framework-private messages, in the range that the class library keeps for itself.
constexpr UINT WM_AFX_ENABLE = 0x0360;  // wParam: enable; returns TRUE if it was disabled
constexpr UINT WM_AFX_ISENABLED = 0x0361;
constexpr UINT WM_AFX_APPENDMENU = 0x0362;  // wParam: flags, lParam: MenuAppend*
constexpr UINT WM_AFX_MESSAGEBOX = 0x0363;  // lParam: BoxRequest*
constexpr UINT WM_AFX_USERCLICK = 0x0364;   // to a control: a user's click
constexpr UINT WM_AFX_USERSELECT = 0x0365;  // to a combo box: wParam index
constexpr UINT WM_AFX_USERESCAPE = 0x0366;
constexpr UINT WM_AFX_MINIMIZE = 0x0367;  // wParam: minimised
constexpr UINT WM_AFX_ISICONIC = 0x0368;
constexpr UINT WM_AFX_CLIENTRECT = 0x0369;  // lParam: RECT*
constexpr UINT WM_AFX_USERSYSCOMMAND = 0x036A;
constexpr UINT WM_AFX_GETLBTEXTSTR = 0x036B;  // lParam: std::string*
constexpr UINT WM_AFX_WINDOWRECT = 0x036C;    // lParam: RECT*
constexpr UINT WM_AFX_SETPOS = 0x036D;  // wParam: SWP_ flags, lParam: RECT* (left, top, cx, cy)
constexpr UINT WM_AFX_MOVED = 0x036E;   // the screen moved a top-level window: wParam x, lParam y

struct MenuAppend {
  UINT id;
  const char* text;
};

struct BoxRequest {
  const char* text;
  const char* caption;
  UINT type;
};

struct WindowRec {
  HWND hwnd = nullptr;
  HWND parent = nullptr;  // dialog of a control
  HWND owner = nullptr;   // owner of a modal dialog
  std::thread::id thread;
  CWnd* object = nullptr;  // the C++ window that handles its messages (dialogs)
  int id = IDC_STATIC;
  int templateId = 0;
  std::string klass;
  std::string text;
  DWORD style = 0;
  bool enabled = true;
  int modalDisabled = 0;  // boxes or dialogs it owns that are up
  bool minimized = false;
  bool shown = false;  // a dialog is shown once its initialisation has run
  plat::screen::Rect rect;
  HICON bigIcon = nullptr, smallIcon = nullptr;
  std::vector<plat::screen::MenuItem> systemMenu;
  std::vector<HWND> children;
  std::vector<std::string> items;
  int selection = CB_ERR;
  int rangeMin = 0, rangeMax = 100, pos = 0;
};

struct SentCompletion {
  LRESULT result = 0;
  bool done = false;
};

struct QueuedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  SentCompletion* completion;  // null for a posted message
};

// One lock guards the model and the queue, so that a window cannot be destroyed between the
// check that it exists and the queueing of a message for it.
std::mutex& Lock();
// Under Lock().
WindowRec* Find(HWND hwnd);

HWND CreateWindowRec(std::unique_ptr<WindowRec> rec);
// Removes the window and its children from the model and completes every message sent to them
// that is still queued, with 0. Calls nothing else.
void RemoveWindowRec(HWND hwnd);

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Handles one message of the queue, waiting for one if needed. Calls on the UI thread only.
void HandleOneMessage();
// Wakes the thread that waits in HandleOneMessage.
void Wake();
// Wakes that thread and then runs `change`, both under the queue's lock: a waiter that sees the
// change cannot go on (and take the screen down) while the wake-up still uses the screen.
void WakeThen(const std::function<void()>& change);
// Runs one message through its window's procedure; 0 for a window that no longer exists.
LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The framework's own handling of a message (text, state, menus, controls).
LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A dialog template of the program's resources, or null.
const plat::res::DialogTemplate* FindTemplate(int id);

// Screen notifications go out after the lock is released.
void Notify(HWND window, plat::screen::Change what, int control = 0);
// Runs the message box on the UI thread with the owner disabled while it is up.
int RunMessageBox(HWND owner, const char* text, const char* caption, UINT type);

// The top-level window of hwnd (itself for a dialog).
HWND TopLevelOf(HWND hwnd);

// Where a top-level window of `size` stands centred over `owner` (its rectangle in the model),
// or over the screen's work area when there is no owner.
plat::screen::Rect CenteredOver(HWND owner, plat::screen::Rect size);

}  // namespace afx::detail
