#include <windows.h>

#include <hostconsole.h>

#include <cstdlib>

namespace plat::console {

namespace {

HANDLE g_output = nullptr;
DWORD g_outputMode = 0;

void RestoreOutputMode() { SetConsoleMode(g_output, g_outputMode); }

}  // namespace

Output PrepareOutput() {
  Output out;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode))
    return out;  // a file, a pipe or the null device
  out.terminal = true;
  out.escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  // Consoles before Windows 10 refuse the mode: lines are then padded instead.
  if (!out.escapes && SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    out.escapes = true;
    // The console is the shell's too: it gets its mode back at the end.
    g_output = output;
    g_outputMode = mode;
    std::atexit(RestoreOutputMode);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info))
    out.columns = info.srWindow.Right - info.srWindow.Left + 1;
  return out;
}

}  // namespace plat::console
