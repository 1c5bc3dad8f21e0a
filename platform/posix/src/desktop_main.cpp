// The desktop program's entry on Linux: the application object's window on the display, through
// FLTK, with the machine's MIDI ports. The application object comes with the program's objects.
#include <afxwin.h>
#include <screen_fltk.h>

#include <cstdio>
#include <string>

#include "host.h"

int main(int argc, char** argv) {
  const std::string name = plat::detail::ExecutableName();
  if (!plat::screen::Fltk::DisplayAvailable()) {
    std::fprintf(stderr,
                 "%s: no display (DISPLAY is unset or cannot be opened); "
                 "%s-cli runs the updater without one.\n",
                 name.c_str(), name.c_str());
    return 1;
  }
  // The window's class is the program's name, which desktops match with its launcher.
  plat::screen::Fltk screen(name);
  plat::screen::SetScreen(&screen);
  const int code = AfxWinMain(argc, argv);
  plat::screen::SetScreen(nullptr);
  return code;
}
