// Starts an Xvfb display with a window manager (openbox) for the test process when no display is
// usable, and stops both at the end. Boxes, focus and stacking depend on a window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <screen_fltk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "scoped_state.h"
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

// A program by its name, as the shell would find it in PATH.
std::string InPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// Ends a server politely, so that it removes its lock files; one that is still setting up can
// miss the request, and goes the hard way after 5 s.
void Stop(std::unique_ptr<ChildProcess>& server) {
  if (!server) return;
  server->Kill(SIGTERM);
  server->WaitOrKill(std::chrono::seconds(5));
  server.reset();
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
      for (int i = 0; i < 500 && !ManagerAnnounced() && wm_->Running(); ++i)
        wm_->Wait(std::chrono::milliseconds(10));
      if (wm_->Running()) break;  // it runs: announced, or slow, and then the tests say so
    }
    if (ManagerAnnounced()) WaitUntilNewWindowsAreManaged();
  }
  void TearDown() override {
    Stop(wm_);
    Stop(xvfb_);
  }

 private:
  // Both servers are ended with the test process (ChildProcess), so that a test that crashes
  // leaves no server behind holding ctest's output pipe open.
  bool StartOpenbox() {
    ChildProcess::Options quiet;  // it reports the desktop menu it has no use for here
    quiet.out = quiet.err = ChildProcess::Stream::Null;
    wm_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{InPath("openbox"), "--sm-disable"}, quiet);
    return wm_->Pid() > 0;
  }

  void StartXvfb() {
    // Only the writing end reaches Xvfb.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFD, 0);
    ChildProcess::Options options;
    options.out = ChildProcess::Stream::Inherit;
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{InPath("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen",
                                 "0", "1024x768x24", "-nolisten", "tcp"},
        options);
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_.Set((":" + number).c_str());
  }

  // The test program's display while it runs; the one it was started with afterwards.
  ScopedEnvironmentVariable display_{"DISPLAY"};
  std::unique_ptr<ChildProcess> xvfb_, wm_;
};

[[maybe_unused]] ::testing::Environment* const g_xserver =
    ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace

bool WindowManagerRunning() { return ManagerAnnounced(); }

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
