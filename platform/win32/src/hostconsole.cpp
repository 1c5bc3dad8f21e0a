#include <windows.h>

#include <hostconsole.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace plat::console {

namespace {

std::mutex g_lock;  // held while `stop` runs
std::function<void(int)> g_stop;
std::mutex g_lastLock;  // held while `last` runs
std::function<void()> g_last;
std::atomic<int> g_requests{0};
std::atomic<int> g_taken{1};  // the requests that call `stop`

HANDLE g_output = nullptr;
DWORD g_outputMode = 0;

void RestoreOutputMode() { SetConsoleMode(g_output, g_outputMode); }

UINT g_outputCodePage = 0;  // the console's own, before the program switched it to UTF-8

void RestoreOutputCodePage() { SetConsoleOutputCP(g_outputCodePage); }

bool IsConsole(DWORD stream) {
  HANDLE handle = GetStdHandle(stream);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// `text` in the code page `from`, as UTF-16; empty when it cannot be converted.
std::wstring Wide(UINT from, std::string_view text) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(from, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length <= 0 || MultiByteToWideChar(from, 0, text.data(), size, wide.data(), length) != length)
    return {};
  return wide;
}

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
  if (g_requests.fetch_add(1) >= g_taken.load()) {
    {
      std::lock_guard lock(g_lastLock);
      if (g_last) g_last();
    }
    TerminateProcess(GetCurrentProcess(), status);
  }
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

Output PrepareOutput(bool standardError) {
  Output out;
  HANDLE output = GetStdHandle(standardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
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

void UseUtf8Output() {
  // The console is the shell's too: it gets its code page back at the end.
  if (g_outputCodePage != 0 || (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)))
    return;
  const UINT codePage = GetConsoleOutputCP();
  if (codePage == CP_UTF8 || codePage == 0 || !SetConsoleOutputCP(CP_UTF8)) return;
  g_outputCodePage = codePage;
  std::atexit(RestoreOutputCodePage);
}

std::string Utf8(std::string_view text) {
  if (text.empty()) return {};
  // The names and messages of the ANSI functions are in the ANSI code page.
  const std::wstring wide = Wide(CP_ACP, text);
  const int size = static_cast<int>(wide.size());
  const int length =
      size > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)
               : 0;
  std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length,
                                         nullptr, nullptr) != length)
    return ReplaceNonUtf8(text);
  return ReplaceNonUtf8(utf8);
}

void BeforeForcedEnd(std::function<void()> last) {
  std::lock_guard lock(g_lastLock);
  g_last = std::move(last);
}

void OnStopRequest(std::function<void(int status)> stop, int requests) {
  g_taken = requests;
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
  std::lock_guard lock(g_lock);
  g_stop = std::move(stop);
}

}  // namespace plat::console
