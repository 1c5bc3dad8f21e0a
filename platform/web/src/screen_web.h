// The screen of a browser tab: the window model's dialogs as HTML elements of the page, drawn by
// the page's script (screen.js) on the browser's main thread. The framework calls this screen on
// the program's UI thread, a worker: each change goes to the page as one JSON message, queued to
// the main thread without waiting; only the font's measure and the page's size are asked for and
// waited on. The page's user input comes back through the q8_screen_* functions, which post to
// the window model as the headless screen's drivers do, so that the model stays the one
// authority on every control.
#pragma once

#include <screen.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace plat::screen {

class Web : public Screen {
 public:
  Web();
  ~Web() override;
  Web(const Web&) = delete;
  Web& operator=(const Web&) = delete;

  void AverageCharSize(std::string_view face, int points, int* width, int* height) override;
  void Changed(HWND window, Change what, int control) override;
  bool ShowMessageBox(const MessageBoxState& box, int* result) override;
  void DrawIcon(HWND window, int x, int y, HICON icon) override;
  void MessageBoxClosed(const MessageBoxState& box) override;
  Rect WorkArea() override;

  // The page's answer to the box it was sent with `serial`; false when that box is no longer
  // open. From the browser's main thread.
  bool AnswerBox(std::uint32_t serial, int result);

 private:
  // The icon's pictures go to the page once, before the first message that names the icon.
  void SendIcon(HICON icon);

  std::mutex lock_;  // guards what follows; never held while calling into the framework
  std::set<HICON> iconsSent_;
  std::uint32_t nextSerial_ = 1;
  std::map<std::uint32_t, const MessageBoxState*> openBoxes_;  // by the serial the page has
};

}  // namespace plat::screen
