// The desktop program's host on Linux: the application object's window on the display, through
// FLTK, with the machine's MIDI ports.
#include <afxwin.h>
#include <desktop.h>
#include <screen_fltk.h>

#include <cstdio>
#include <string>

namespace plat::desktop {

// A terminal's output reaches the program as it is.
void UseStartingConsole() {}

int Run(int argc, char** argv) {
  const std::string name = ProgramName();
  if (!screen::Fltk::DisplayAvailable()) {
    std::fprintf(stderr,
                 "%s: no display (DISPLAY is unset or cannot be opened); "
                 "%s-cli runs the updater without one.\n",
                 name.c_str(), name.c_str());
    return 1;
  }
  // The window's class is the program's name, which desktops match with its launcher.
  screen::Fltk screen(name);
  screen::SetScreen(&screen);
  const int code = AfxWinMain(argc, argv);
  screen::SetScreen(nullptr);
  return code;
}

}  // namespace plat::desktop
