// The desktop program's host in a browser tab: the application object's window drawn in the
// page (screen_web.h).
#include <afxwin.h>
#include <desktop.h>

#include "screen_web.h"

namespace plat::desktop {

// Standard output and error go to the browser's console as they are.
void UseStartingConsole() {}

int Run(int argc, char** argv) {
  screen::Web screen;
  screen::SetScreen(&screen);
  const int code = AfxWinMain(argc, argv);
  screen::SetScreen(nullptr);
  return code;
}

}  // namespace plat::desktop
