// The desktop program's entry on Linux: the application object's window on the display, through
// FLTK, with the machine's MIDI ports. The application object comes with the program's objects.
#include <afxwin.h>
#include <resdata.h>
#include <screen_fltk.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host.h"

int main(int argc, char** argv) {
  const std::string name = plat::detail::ExecutableName();
  // The window takes no options; --help and --version answer without a display, as a launcher,
  // a package's tools and a person at a terminal expect.
  CLI::App app{
      "Updates the firmware of a KORU Q8 over MIDI, in a window: choose the device's "
      "MIDI IN and MIDI OUT ports, then Execute to update its firmware or Version Check "
      "to read its versions. " +
          name + "-cli does the same without a display.",
      name};
  app.set_version_flag("--version", plat::res::VersionLine(name),
                       "print the version and which firmware images are built in");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; anything else is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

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
