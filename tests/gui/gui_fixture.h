// The updater window on a real display (FLTK on Xvfb, under a window manager) against the
// simulator in process, with what the test needs of X: a user's input through xdotool (XTEST)
// and the properties that the window manager reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <screen_fltk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AboutDlg.h"
#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"
#include "res/resource.h"
#include "scoped_product_state.h"
#include "sim/device.h"
#include "sim/profile.h"
#include "sim/virtual_ports.h"

extern char** environ;

// True once a window manager runs on the display (set up by the test's X server environment).
bool WindowManagerRunning();

namespace gui {

using plat::screen::ShownControl;
using plat::screen::WindowState;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline HWND FindWindow(int templateId) {
  for (HWND h : plat::screen::TopLevelWindows()) {
    WindowState s;
    if (plat::screen::GetWindowState(h, &s) && s.templateId == templateId) return h;
  }
  return nullptr;
}

inline std::string Shot(const std::string& name) {
  fs::create_directories(Q8_SHOT_DIR);
  return std::string(Q8_SHOT_DIR) + "/" + name;
}

// A PNG file's width and height from its header.
inline bool PngSize(const std::string& path, int* w, int* h) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[24] = {};
  const bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  if (!ok || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return false;
  *w = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
  *h = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
  return true;
}

// Runs xdotool with `args` on the test's display: a user's keys and clicks through XTEST.
inline bool Xdo(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;  // what it prints (a window's name) is not the test's output
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "xdotool", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the window manager and the desktop read of X windows, through a connection of the test
// (in xprops.cpp, apart from Xlib's macros).
class XProps {
 public:
  XProps();
  ~XProps();
  XProps(const XProps&) = delete;
  XProps& operator=(const XProps&) = delete;

  // WM_CLASS: the instance and the class.
  std::pair<std::string, std::string> Class(unsigned long w);
  unsigned long TransientFor(unsigned long w);
  // A property of 32-bit items (X hands them over as longs).
  std::vector<unsigned long> Longs(unsigned long w, const char* name);
  std::vector<unsigned long> RootLongs(const char* name);
  // A property of atoms, by their names.
  std::vector<std::string> AtomNames(unsigned long w, const char* name);
  // The sizes of the pictures in _NET_WM_ICON (width, height, then the pixels, for each).
  std::vector<unsigned long> IconSizes(unsigned long w);
  // Where the window's top-left pixel is on the screen.
  std::pair<int, int> RootPosition(unsigned long w);
  // The window's width and height.
  std::pair<int, int> Size(unsigned long w);
  bool Viewable(unsigned long w);
  // Index in the window manager's stacking order, bottom first; -1 when it does not manage it.
  int StackingIndex(unsigned long w);
  unsigned long ActiveWindow();
  // WM_NAME: the title.
  std::string Title(unsigned long w);

 private:
  void* display_;
};

inline std::string XidArg(unsigned long xid) { return std::to_string(xid); }

// A device name with FLTK's menu and label metacharacters and Japanese text.
inline const std::string kOddName = "USB オーディオ / A&B_\\@1";

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::screen::Fltk::DisplayAvailable()) GTEST_SKIP() << "no display and no Xvfb";
    plat::screen::SetScreen(&screen);
  }
  void TearDown() override {
    CloseWindow();
    others.clear();
    ports.reset();
    device.reset();
    plat::screen::SetScreen(nullptr);
  }

  std::unique_ptr<sim::Device> MakeDevice(const std::string& profile) {
    std::string error;
    auto parsed = sim::ParseProfile(profile, &error);
    EXPECT_TRUE(parsed) << error;
    return std::make_unique<sim::Device>(parsed ? *parsed : sim::Profile{});
  }

  // Closes the window as its close box would, answering any box left open. A close is ignored
  // while a box or the About box is up, so it is given again until the window has ended; a
  // window that never ends fails the test here rather than hang it.
  void CloseWindow() {
    if (!ui.joinable()) return;
    const bool closed = WaitFor([&] {
      while (plat::screen::AnswerMessageBox(IDOK)) {
      }
      if (HWND about = FindWindow(CAboutDlg::IDD)) plat::screen::PostClose(about);
      plat::screen::PostClose(hwnd);
      return WaitFor([&] { return ended.load(); }, std::chrono::seconds(1));
    });
    EXPECT_TRUE(closed) << "the window did not end";
    if (closed)
      ui.join();
    else
      ui.detach();
  }

  // The simulator as "KORU Q8" after a port of an odd name and, optionally, an unknown device;
  // the window in instance slot `slot`.
  void Open(const std::string& profile, bool withUnknownDevice = false, int slot = 1) {
    oddDevice = MakeDevice("");
    others.push_back(std::make_unique<sim::VirtualPorts>(*oddDevice, kOddName));
    if (withUnknownDevice) {
      unknownDevice = MakeDevice("signature=01020304");
      others.push_back(std::make_unique<sim::VirtualPorts>(*unknownDevice, "Unknown Synth"));
    }
    device = MakeDevice(profile);
    ports = std::make_unique<sim::VirtualPorts>(*device, "KORU Q8");
    OpenWindow(slot);
  }
  void OpenWindow(int slot) {
    instanceSlot.Set(slot);
    ended = false;
    const auto start = Clock::now();
    ui = std::thread([this] {
      auto window = std::make_unique<CH4sUpdatorDlg>();
      window->DoModal();
      window.reset();
      screen.UiThreadEnding();
      ended = true;
    });
    ASSERT_TRUE(WaitFor([&] {
      hwnd = FindWindow(CH4sUpdatorDlg::IDD);
      return hwnd && screen.IsShown(hwnd);
    }));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    RecordProperty("window_shown_ms", static_cast<int>(ms));
  }

  WindowState State(HWND h) {
    WindowState s;
    plat::screen::GetWindowState(h, &s);
    return s;
  }
  ShownControl Shown(HWND h, int id) {
    ShownControl c;
    EXPECT_TRUE(screen.GetShownControl(h, id, &c)) << "control " << id;
    return c;
  }
  std::string StatusText() {
    const WindowState s = State(hwnd);
    const auto* c = s.Control(IDC_STATUS_TEXT);
    return c ? c->text : "";
  }
  bool BoxOpen(const std::string& caption) {
    const auto boxes = plat::screen::OpenMessageBoxes();
    return !boxes.empty() && boxes.back().caption == caption && screen.ShownBoxCaption() == caption;
  }

  // Makes the window the active one, as a user's click on it would, so that keys reach it.
  bool Activate(unsigned long xid) {
    return Xdo({"windowactivate", "--sync", XidArg(xid)}) &&
           WaitFor([&] { return xprops.ActiveWindow() == xid; }, std::chrono::seconds(10));
  }
  bool Key(const std::string& keys) { return Xdo({"key", "--clearmodifiers", keys}); }
  // A click of `button` at (cx, cy) in the window's client area.
  bool Click(unsigned long xid, int cx, int cy, int button = 1) {
    return Xdo({"mousemove", "--sync", "--window", XidArg(xid), std::to_string(cx),
                std::to_string(cy), "click", std::to_string(button)});
  }
  // A click in the middle of a control of the main window.
  bool ClickControl(int id) {
    const ShownControl c = Shown(hwnd, id);
    return Click(screen.XWindowOf(hwnd), c.x + c.w / 2, c.y + c.h / 2);
  }

  // Declared first, so that it is put back last, once the window has closed.
  ScopedInstanceSlot instanceSlot;
  plat::screen::Fltk screen{"q8updater"};
  XProps xprops;
  std::unique_ptr<sim::Device> device, oddDevice, unknownDevice;
  std::unique_ptr<sim::VirtualPorts> ports;
  std::vector<std::unique_ptr<sim::VirtualPorts>> others;
  std::thread ui;
  std::atomic<bool> ended{false};
  HWND hwnd = nullptr;
};

}  // namespace gui
