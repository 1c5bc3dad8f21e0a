// Starts an Xvfb display with a window manager (openbox) for the test process when no display is
// usable, and stops both at the end. Boxes, focus and stacking depend on a window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <screen_fltk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>
// After the test's headers, which Xlib's macros would break.
#include <X11/Xlib.h>

namespace {

// A window manager announces itself through _NET_SUPPORTING_WM_CHECK on the root window.
bool ManagerAnnounced() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                         0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      count == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return found;
}

// openbox announces itself before its start-up is over, and a window mapped in that moment can
// stay unmapped for good. A window of our own, mapped until the manager has put it on the
// screen, shows that it manages new windows; the tests say so when it never does.
void WaitUntilNewWindowsAreManaged() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
  bool mapped = false;
  for (int tries = 0; tries < 60 && !mapped; ++tries) {
    XMapWindow(d, probe);
    for (int i = 0; i < 100 && !mapped; ++i) {
      XWindowAttributes a;
      mapped = XGetWindowAttributes(d, probe, &a) && a.map_state == IsViewable;
      if (!mapped) usleep(10000);
    }
  }
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
}

// Starts `argv` (searched in PATH) with standard input from /dev/null, standard output and
// error to /dev/null when `quiet`, and `keep` left open. It is ended with this process, so
// that a test that crashes leaves no server behind holding ctest's output pipe open.
pid_t Spawn(std::vector<std::string> argv, bool quiet, int keep = -1) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  if (quiet) {
    dup2(null, 1);
    dup2(null, 2);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) close(fd);
  execvp(args[0], args.data());
  _exit(127);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  // A process that is still setting up can miss the polite request: it gets 5 s, then the hard
  // way, so the test process never waits on it for good.
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!plat::screen::Fltk::DisplayAvailable()) StartXvfb();
    if (!plat::screen::Fltk::DisplayAvailable() || ManagerAnnounced()) return;
    // openbox now and then fails to open a display that has just come up (two test processes
    // starting their servers at once): it is started again until it announces itself.
    for (int tries = 0; tries < 10 && !ManagerAnnounced(); ++tries) {
      if (!StartOpenbox()) return;
      for (int i = 0; i < 500 && !ManagerAnnounced(); ++i) {
        if (waitpid(wm_, nullptr, WNOHANG) == wm_) {
          wm_ = -1;
          break;
        }
        usleep(10000);
      }
      if (wm_ > 0) break;  // it runs: announced, or slow, and then the tests say so
    }
    if (ManagerAnnounced()) WaitUntilNewWindowsAreManaged();
  }
  void TearDown() override {
    Stop(wm_);
    Stop(xvfb_);
  }

 private:
  bool StartOpenbox() {
    // Quiet: it reports the desktop menu it has no use for here.
    wm_ = Spawn({"openbox", "--sm-disable"}, true);
    return wm_ > 0;
  }

  void StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp"},
                  false, fds[1]);
    close(fds[1]);
    if (xvfb_ <= 0) {
      xvfb_ = -1;
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  pid_t xvfb_ = -1, wm_ = -1;
};

[[maybe_unused]] ::testing::Environment* const g_xserver =
    ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace

bool WindowManagerRunning() { return ManagerAnnounced(); }

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
