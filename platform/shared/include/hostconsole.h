// The console that the command line runs in, on either host: how its standard output takes a
// line drawn again in place, and the user's requests to stop the program.
#pragma once

#include <functional>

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

// Exit statuses of a program stopped by a request: as a shell reports a program that a signal
// ended (128 + SIGINT, 128 + SIGTERM).
inline constexpr int kInterruptStatus = 130;  // Ctrl+C, Ctrl+Break, SIGINT
inline constexpr int kTerminateStatus = 143;  // SIGTERM, the console window closed

// From now on the user's first request to stop (Ctrl+C or SIGINT, Ctrl+Break, SIGTERM, the
// console window closed) calls `stop` with the status it stands for, on a thread of the
// platform's, never in a signal handler. Any further request ends the process at once with its
// status. An empty `stop` ends the calls: it returns once a call in progress has returned, and a
// first request then does nothing. What the program's parent told it to ignore stays ignored: a
// signal ignored at start on Linux, Ctrl+C in a process group of its own on Windows.
// Call it before the program starts any thread: on Linux every later thread then leaves the
// signals to the platform's own, so that none of its system calls is cut short by them.
void OnStopRequest(std::function<void(int status)> stop);

}  // namespace plat::console
