#include <hostconsole.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace plat::console {

namespace {

std::mutex g_lock;  // held while `stop` runs
std::function<void(int)> g_stop;
std::mutex g_lastLock;  // held while `last` runs
std::function<void()> g_last;
std::atomic<int> g_taken{1};  // the requests that call `stop`

// Takes the signals synchronously (sigwait), never in a handler: nothing runs in a signal's
// context, and a sanitizer that defers handlers to its own moments cannot hold a request back.
// A request taken is handed to a thread of its own, so that the next one is still taken here,
// and one beyond those ends the process at once, even while the others are being served.
void Watch(sigset_t signals) {
  int requests = 0;
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (++requests > g_taken.load()) {
      {
        std::lock_guard lock(g_lastLock);
        if (g_last) g_last();
      }
      _exit(128 + signal);
    }
    std::thread([signal] {
      std::lock_guard lock(g_lock);
      if (g_stop) g_stop(128 + signal);
    }).detach();
  }
}

void Install() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A script's background job starts with Ctrl+C ignored, so that the key stops the script
    // alone: it stays so.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  // Blocked here and so in every thread started from now on: the watching thread alone takes
  // them, when they are pending.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(Watch, signals).detach();
}

}  // namespace

Output PrepareOutput(bool standardError) {
  const int fd = standardError ? STDERR_FILENO : STDOUT_FILENO;
  Output out;
  out.terminal = isatty(fd) != 0;
  if (!out.terminal) return out;
  const char* term = std::getenv("TERM");
  out.escapes = term == nullptr || std::strcmp(term, "dumb") != 0;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0) out.columns = size.ws_col;
  return out;
}

void UseUtf8Output() {}

std::string Utf8(std::string_view text) { return ReplaceNonUtf8(text); }

void BeforeForcedEnd(std::function<void()> last) {
  std::lock_guard lock(g_lastLock);
  g_last = std::move(last);
}

void OnStopRequest(std::function<void(int status)> stop, int requests) {
  g_taken = requests;
  static std::once_flag once;
  std::call_once(once, Install);
  std::lock_guard lock(g_lock);
  g_stop = std::move(stop);
}

}  // namespace plat::console
