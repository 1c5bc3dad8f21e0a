// The screen of a browser tab: the window model's dialogs as HTML elements of the page, drawn by
// the page's script on the browser's main thread.
#pragma once

#include <screen.h>

namespace plat::screen {

class Web : public Headless {
 public:
  Web();
  ~Web() override;
};

}  // namespace plat::screen
