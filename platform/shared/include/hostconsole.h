// The console that the command line runs in, on either host: how its standard output takes a
// line drawn again in place, and the user's requests to stop the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plat::console {

// What standard output (or standard error) is.
struct Output {
  bool terminal = false;  // a terminal or a console window, not a file or a pipe
  bool escapes = false;   // it handles ESC[K (erase to the end of the line)
  int columns = 0;        // its width in characters; 0 when unknown
};

// Standard output as it is now, or standard error with `standardError`. On a Windows console this
// first turns on the console's handling of escape sequences, where the console has it, for the
// rest of the program's run.
Output PrepareOutput(bool standardError = false);

// Standard output and standard error take the UTF-8 that Utf8() gives from now on: a Windows
// console is switched to the UTF-8 code page until the program ends. Call it before anything is
// printed.
void UseUtf8Output();

// `text` as UTF-8, for standard output, standard error and JSON. A text that the host's own
// functions give (a port's name, a system message, a word of the command line) is in the ANSI
// code page on Windows and is converted from it; elsewhere it is meant as UTF-8, and what is not
// is replaced as ReplaceNonUtf8 does. The program's own texts are ASCII and stay as they are.
std::string Utf8(std::string_view text);

// `bytes` with each part that is not UTF-8 replaced by U+FFFD: one replacement for each longest
// start of a sequence that breaks off, and one for each byte that starts none.
std::string ReplaceNonUtf8(std::string_view bytes);

// Exit statuses of a program stopped by a request: as a shell reports a program that a signal
// ended (128 + SIGINT, 128 + SIGTERM).
inline constexpr int kInterruptStatus = 130;  // Ctrl+C, Ctrl+Break, SIGINT
inline constexpr int kTerminateStatus = 143;  // SIGTERM, the console window closed

// From now on the user's first `requests` requests to stop (Ctrl+C or SIGINT, Ctrl+Break,
// SIGTERM, the console window closed) each call `stop` with the status it stands for, one call
// after the other, on a thread of the platform's, never in a signal handler. Any further request
// ends the process at once with its status. An empty `stop` ends the calls: it returns once a
// call in progress has returned, and a request taken then does nothing. What the program's parent
// told it to ignore stays ignored: a signal ignored at start on Linux, Ctrl+C in a process group of
// its own on Windows. Call it before the program starts any thread: on Linux every later thread
// then leaves the signals to the platform's own, so that none of its system calls is cut short by
// them.
void OnStopRequest(std::function<void(int status)> stop, int requests = 1);

// `last` runs when a further request ends the process at once, right before it ends, on a thread
// of the platform's while the rest of the program may still run: it undoes what must not outlive
// the program, such as a temporary file. An empty `last` ends the calls, as for `stop`.
void BeforeForcedEnd(std::function<void()> last);

}  // namespace plat::console
