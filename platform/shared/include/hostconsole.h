// The console that the command line runs in, on either host: how its standard output takes a
// line drawn again in place.
#pragma once

namespace plat::console {

// What standard output is.
struct Output {
  bool terminal = false;  // a terminal or a console window, not a file or a pipe
  bool escapes = false;   // it handles ESC[K (erase to the end of the line)
  int columns = 0;        // its width in characters; 0 when unknown
};

// Standard output as it is now. On a Windows console this first turns on the console's handling
// of escape sequences, where the console has it, for the rest of the program's run.
Output PrepareOutput();

}  // namespace plat::console
