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
  static_cast<void>(&theApp);  // the application object lives in the product library
  plat::screen::Fltk screen;
  plat::screen::SetScreen(&screen);
  const int code = AfxWinMain(argc, argv);
  plat::screen::SetScreen(nullptr);
  return code;
}
