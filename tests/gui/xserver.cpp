// Starts an Xvfb display with a window manager (openbox) for the test process when no display is
// usable, and stops both at the end. Boxes, focus and stacking depend on a window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <screen_fltk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
// After the test's headers, which Xlib's macros would break.
#include <X11/Xlib.h>

extern char** environ;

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
  }
  void TearDown() override {
    Stop(wm_);
    Stop(xvfb_);
  }

 private:
  bool StartOpenbox() {
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    posix_spawn_file_actions_t quiet;  // it reports the desktop menu it has no use for here
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&wm_, "openbox", &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) wm_ = -1;
    return rc == 0;
  }

  void StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1024x768x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc =
        posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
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
