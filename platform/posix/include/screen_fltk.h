// The screen of a desktop: every window of the window model as a real window (FLTK 1.3 on X11).
// The framework calls it on the UI thread; it runs the display's event loop while that thread
// waits for window messages. A user's clicks and keys become the same posted messages that the
// headless screen's drivers post, so the window model stays the one authority on every control.
#pragma once

#include <screen.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::screen {

// Texts as FLTK is given them. Pure functions.
namespace fltk_text {
// A label that FLTK draws exactly as `text` (a device name): FLTK's drawing takes '@' as the start
// of a symbol and '&' as an underline mark, so both are doubled. Menu items are built as items,
// never through FLTK's menu path parser, so '/', '_' and '\' need nothing.
std::string LiteralLabel(std::string_view text);
// A dialog label with '&' access keys: FLTK marks the next character alike, and "&&" is a plain
// '&' in both; only '@' is doubled.
std::string AccessKeyLabel(std::string_view text);
// The access key of a label ("&x" marks x), in lower case; 0 when it has none.
char AccessKey(std::string_view text);
// The text's lines, each split at its tab characters into cells; a tab starts the next column.
std::vector<std::vector<std::string>> Columns(std::string_view text);
}  // namespace fltk_text

// What the display shows of one control, read back from FLTK.
struct ShownControl {
  std::string label;  // the label or value as FLTK holds it (escaped as FLTK draws it)
  bool active = false;
  bool defaultButton = false;
  int x = 0, y = 0, w = 0, h = 0;  // pixels in the window
  std::vector<std::string> items;  // drop-down list items as FLTK holds them
  int selected = -1;
  double minimum = 0, maximum = 0, value = 0;  // progress bar
};

class Fltk : public Screen {
 public:
  // `windowClass` names the program's windows for the desktop (X's WM_CLASS), so that task bars
  // group them and a desktop entry matches them; FLTK's own name when empty.
  explicit Fltk(std::string windowClass = "");
  ~Fltk() override;
  Fltk(const Fltk&) = delete;
  Fltk& operator=(const Fltk&) = delete;

  // True when the display that DISPLAY names can be opened.
  static bool DisplayAvailable();

  // ---- from any thread while the UI thread handles messages; false after 10 s without it -----
  // The font face chosen for every window ("" before the first window).
  std::string FaceName();
  // True once the window is mapped on the display.
  bool IsShown(HWND window);
  bool GetShownControl(HWND window, int controlId, ShownControl* out);
  // The window's title as the display was given it.
  std::string ShownTitle(HWND window);
  // The caption of the front message box once the display shows it ("" when none).
  std::string ShownBoxCaption();
  // Saves the picture of a window, or of the front message box, as a PNG file.
  bool SaveWindowPng(HWND window, const std::string& path);
  bool SaveMessageBoxPng(const std::string& path);
  // A key pressed in the window, as the display would deliver it (FLTK key code and the
  // modifier state, for instance FL_ALT).
  bool PressKey(HWND window, int key, int state);
  // On the UI thread once it handles no more messages: another thread may then take its place
  // (FLTK keeps one event loop per process).
  void UiThreadEnding();
  // An event of the window manager delivered to the window as the display would: FL_CLOSE (its
  // close box), FL_HIDE while shown (minimised), FL_SHOW (restored).
  bool DeliverWindowEvent(HWND window, int flEvent);
  // Message boxes shown so far; also after the UI thread has ended.
  int BoxesShown();
  // The X window of a window, or of the front message box: what the window manager and a user's
  // input (XTEST) reach. 0 when there is none.
  unsigned long XWindowOf(HWND window);
  unsigned long BoxXWindow();
  // The control of the window with the keyboard focus: its id; 0 while the window holds the
  // focus for a disabled control (none shows it); -1 when the focus is not in the window.
  int FocusedControl(HWND window);
  // The window as the desktop shows it, with the frame that the window manager draws, as PNG.
  bool SaveDesktopPng(HWND window, const std::string& path);

  // ---- Screen ------------------------------------------------------------------------------
  void AverageCharSize(std::string_view face, int points, int* width, int* height) override;
  void Changed(HWND window, Change what, int control) override;
  bool ShowMessageBox(const MessageBoxState& box, int* result) override;
  void DrawIcon(HWND window, int x, int y, HICON icon) override;
  void MessageBoxClosed(const MessageBoxState& box) override;
  Rect WorkArea() override;
  bool RunsEventLoop() const override { return true; }
  void WaitForMessages() override;
  void WakeUp() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat::screen
