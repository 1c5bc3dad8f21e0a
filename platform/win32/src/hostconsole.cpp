#include <windows.h>

#include <hostconsole.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace plat::console {

namespace {

std::mutex g_lock;  // held while `stop` runs
std::function<void(int)> g_stop;
std::atomic<int> g_requests{0};

HANDLE g_output = nullptr;
DWORD g_outputMode = 0;

void RestoreOutputMode() { SetConsoleMode(g_output, g_outputMode); }

// The system calls this on a thread of its own for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      status = kInterruptStatus;
      break;
    case CTRL_CLOSE_EVENT:
      status = kTerminateStatus;
      break;
    default:
      return FALSE;  // log-off and shut-down reach services only
  }
  if (g_requests.fetch_add(1) > 0) TerminateProcess(GetCurrentProcess(), status);
  {
    std::lock_guard lock(g_lock);
    if (g_stop) g_stop(status);
  }
  // The system ends the process once this returns from a close: the program ends it first, with
  // its own status, while this waits (the system's own sleep, never the time-scaled one).
  if (event == CTRL_CLOSE_EVENT) SleepEx(INFINITE, FALSE);
  return TRUE;
}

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

void OnStopRequest(std::function<void(int status)> stop) {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
  std::lock_guard lock(g_lock);
  g_stop = std::move(stop);
}

}  // namespace plat::console
