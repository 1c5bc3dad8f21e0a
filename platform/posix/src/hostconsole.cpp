#include <fcntl.h>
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
std::atomic<int> g_requests{0};
int g_pipe[2] = {-1, -1};

// Async-signal-safe: the first request goes down the pipe to the watching thread.
void OnSignal(int signal) {
  const int saved = errno;
  if (g_requests.fetch_add(1) > 0) _exit(128 + signal);
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = saved;
}

void Watch(sigset_t signals) {
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  for (;;) {
    unsigned char signal = 0;
    const ssize_t n = read(g_pipe[0], &signal, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::lock_guard lock(g_lock);
    if (g_stop) g_stop(128 + signal);
  }
}

void Install() {
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked here and so in every thread started from now on: the watching thread alone takes
  // them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(Watch, signals).detach();
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A script's background job starts with Ctrl+C ignored, so that the key stops the script
    // alone: it stays so.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

Output PrepareOutput() {
  Output out;
  out.terminal = isatty(STDOUT_FILENO) != 0;
  if (!out.terminal) return out;
  const char* term = std::getenv("TERM");
  out.escapes = term == nullptr || std::strcmp(term, "dumb") != 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) out.columns = size.ws_col;
  return out;
}

void OnStopRequest(std::function<void(int status)> stop) {
  static std::once_flag once;
  std::call_once(once, Install);
  std::lock_guard lock(g_lock);
  g_stop = std::move(stop);
}

}  // namespace plat::console
