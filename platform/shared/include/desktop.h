// The desktop program's host: what its entry needs beyond the class library.
#pragma once

#include <string>

namespace plat::desktop {

// The running program's name without folder or extension ("q8updater"), which its texts and
// its window's class use.
std::string ProgramName();

// Standard output and error reach the console or terminal that started the program, so that
// --help, --version and errors are seen there also where the program is a windowed one.
void UseStartingConsole();

// Runs the application object (AfxWinMain) with its window on this host's desktop, and returns
// its exit status. Where there is no desktop to show it on, says so on standard error and
// returns 1.
int Run(int argc, char** argv);

}  // namespace plat::desktop
