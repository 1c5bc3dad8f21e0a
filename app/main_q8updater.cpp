// The desktop updater: the updater window on the display, with the machine's MIDI ports.
#include <screen_fltk.h>

#include <cstdio>

#include "app/H4sUpdator.h"

int main(int argc, char** argv) {
  if (!plat::screen::Fltk::DisplayAvailable()) {
    std::fprintf(stderr,
                 "q8updater: no display (DISPLAY is unset or cannot be opened); "
                 "q8updater-cli runs the updater without one.\n");
    return 1;
  }
  // Naming the application object links it in from the product library.
  if (AfxGetApp() != &theApp) return 1;
  plat::screen::Fltk screen("q8updater");
  plat::screen::SetScreen(&screen);
  const int code = AfxWinMain(argc, argv);
  plat::screen::SetScreen(nullptr);
  return code;
}
