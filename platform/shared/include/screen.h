// Screens: what the window framework draws through. The framework keeps every window's state (its
// own window model); a screen shows that state, measures fonts and shows message boxes. The
// headless screen shows nothing and is driven by tests and the command-line front end: they post
// the messages that a user's clicks would make and read what the window shows.
#pragma once

#include <afxwin.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat::screen {

struct Rect {
  int x = 0, y = 0, cx = 0, cy = 0;  // pixels
};

struct MenuItem {
  UINT flags = MF_STRING;  // MF_STRING or MF_SEPARATOR
  UINT id = 0;
  std::string text;
};

// A snapshot of one control of a dialog.
struct ControlState {
  HWND hwnd = nullptr;
  int id = IDC_STATIC;
  std::string klass;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX", "msctls_progress32"
  std::string text;
  DWORD style = 0;
  bool enabled = true;
  Rect rect;
  std::vector<std::string> items;             // combo box
  int selection = CB_ERR;                     // combo box
  int rangeMin = 0, rangeMax = 100, pos = 0;  // progress bar
};

// A snapshot of a top-level window (a dialog) with its controls.
struct WindowState {
  HWND hwnd = nullptr;
  int templateId = 0;
  std::string title;
  DWORD style = 0;
  bool enabled = true;  // false while a modal box or dialog that it owns is up
  bool minimized = false;
  Rect rect;
  HICON bigIcon = nullptr, smallIcon = nullptr;
  std::vector<MenuItem> systemMenu;
  std::vector<ControlState> controls;
  const ControlState* Control(int id) const;
};

struct MessageBoxState {
  HWND owner = nullptr;  // null for a box without owner
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};

enum class Change {
  Created,    // a window appeared
  Destroyed,  // a window went away
  Title,      // a window's title
  Control,    // a control's text, state, items, selection, range or position
  Menu,       // the system menu
  Icon,
  Box,  // a message box was shown
  Painted,
  Moved,  // a window's place on the desktop
};

// What the framework calls, always on the UI thread and never while it holds its own locks.
class Screen {
 public:
  virtual ~Screen() = default;
  // Average character width and height in pixels of a dialog font; dialog units are converted
  // through it (x * width / 4, y * height / 8).
  virtual void AverageCharSize(std::string_view face, int points, int* width, int* height) = 0;
  // The window model changed; `control` is the control id for Change::Control.
  virtual void Changed(HWND window, Change what, int control) = 0;
  // Shows a modal box. Returns true with `*result` set when the box was answered at once; false
  // leaves the box open: the framework handles messages until AnswerMessageBox answers it.
  virtual bool ShowMessageBox(const MessageBoxState& box, int* result) = 0;
  // The icon drawn at (x, y) of a window's client area.
  virtual void DrawIcon(HWND window, int x, int y, HICON icon) = 0;
  // A box that ShowMessageBox left open was answered; `box` is the object it was shown with.
  virtual void MessageBoxClosed(const MessageBoxState& /*box*/) {}
  // The desktop less its task bars and panels, where windows are placed. A screen without a
  // desktop has a plain one of 1024 x 768 pixels.
  virtual Rect WorkArea() { return Rect{0, 0, 1024, 768}; }

  // A screen with an event loop of its own (a display) returns true: the UI thread then waits in
  // WaitForMessages, which handles the display's events and returns after at least one of them
  // or after WakeUp. WakeUp comes from any thread, also under the framework's locks, once a
  // message is queued; it must not call into the framework.
  virtual bool RunsEventLoop() const { return false; }
  virtual void WaitForMessages() {}
  virtual void WakeUp() {}
};

// The screen that the framework uses; the headless one unless another is set. Not owned.
void SetScreen(Screen* screen);
Screen* GetScreen();

// ---- the window model, readable from any thread
// --------------------------------------------------
std::vector<HWND> TopLevelWindows();
// False when the window does not exist (or no longer).
bool GetWindowState(HWND window, WindowState* out);

// ---- a user's input, from any thread: each is posted to the window's UI thread ------------------
// Each is ignored, as a user's action would be, when its control or window is disabled.
void PostClick(HWND dialog, int controlId);
void PostSelect(HWND dialog, int controlId, int index);
void PostEscape(HWND dialog);
void PostClose(HWND dialog);  // the caption's close button
void PostSystemCommand(HWND dialog, UINT command);
void PostMinimize(HWND dialog, bool minimized);
// The window manager put the window's top-left corner at (x, y) on the screen: a user moved it.
void PostMoved(HWND dialog, int x, int y);
// Answers the newest open message box, the one in front. False when none is open.
bool AnswerMessageBox(int result);
// Answers the box that ShowMessageBox was given as `box`, where a screen shows several boxes
// and a user may answer one that is no longer in front. False when it is no longer open or was
// answered already.
bool AnswerMessageBox(const MessageBoxState& box, int result);
// Open message boxes, oldest first.
std::vector<MessageBoxState> OpenMessageBoxes();

// The screen without a display.
class Headless : public Screen {
 public:
  enum class BoxPolicy {
    RecordAndOk,  // every box is recorded and answered with its first button at once
    Block,        // a box stays open until AnswerMessageBox
  };

  using Observer = std::function<void(HWND window, Change what, int control)>;

  Headless();
  ~Headless() override;

  void SetBoxPolicy(BoxPolicy policy);
  // Called on the UI thread after each change; it may read the model (GetWindowState).
  void SetObserver(Observer observer);

  // Every box shown so far, oldest first.
  std::vector<MessageBoxState> Boxes() const;
  void ClearBoxes();
  // Waits until `done` holds; `done` is tested after every change. False after `timeout`.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for a top-level window made from dialog template `templateId`.
  HWND WaitForWindow(int templateId, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Icons drawn so far: window, x, y.
  struct IconDraw {
    HWND window;
    int x, y;
    HICON icon;
  };
  std::vector<IconDraw> IconsDrawn() const;

  void AverageCharSize(std::string_view face, int points, int* width, int* height) override;
  void Changed(HWND window, Change what, int control) override;
  bool ShowMessageBox(const MessageBoxState& box, int* result) override;
  void DrawIcon(HWND window, int x, int y, HICON icon) override;

  // Wakes WaitUntil to test its condition again (for state outside the window model).
  void Poke();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  BoxPolicy policy_ = BoxPolicy::RecordAndOk;
  Observer observer_;
  std::vector<MessageBoxState> boxes_;
  std::vector<IconDraw> icons_;
  std::uint64_t generation_ = 0;
};

}  // namespace plat::screen
