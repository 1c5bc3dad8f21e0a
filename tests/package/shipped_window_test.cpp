// q8updater as the Debian package installs it (Q8_SHIPPED_ROOT: the package unpacked), used as a
// person uses it: its window on a display under a window manager, found by its title, and keys
// through the X server. An update is judged from the simulated device's files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "device_files.h"
#include "gui/gui_fixture.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kEndUpdate[] = "F0 52 00 6E 04 F7";
constexpr char kAcknowledged[] = " tx F0 52 00 6E 00 00 F7";

// The window of process `pid` that the window manager lists under `title`; 0 when none.
unsigned long ManagedWindow(int pid, const std::string& title) {
  gui::XProps x;
  for (unsigned long w : x.RootLongs("_NET_CLIENT_LIST")) {
    const auto owner = x.Longs(w, "_NET_WM_PID");
    if (!owner.empty() && static_cast<int>(owner[0]) == pid && x.Title(w) == title && x.Viewable(w))
      return w;
  }
  return 0;
}

// With the built-in simulated device, preselected: Enter presses Execute, the device is updated
// and ended once, and Escape then closes the window and ends the program.
TEST(ShippedWindow, OpensAndEnterUpdatesTheSimulatedDevice) {
  ASSERT_TRUE(WindowManagerRunning()) << "no window manager on the display";
  ScratchDir dir("q8shipped");
  const fs::path flash = dir.Path() / "flash.bin", log = dir.Path() / "sim.log";
  const fs::path out = dir.Path() / "out.txt";
  ChildProcess::Options o;
  o.out = o.err = ChildProcess::Stream::File;
  o.outFile = o.errFile = out.string();
  ChildProcess program({std::string(Q8_SHIPPED_ROOT) + "/usr/bin/q8updater", "--simulate",
                        "--time-scale", "20", "--sim-flash", flash.string(), "--sim-log",
                        log.string()},
                       o);
  unsigned long window = 0;
  ASSERT_TRUE(WaitFor([&] {
    return (window = ManagedWindow(program.Pid(), "KORU Q8 System v1.30 Updater")) != 0;
  })) << "the window never came: "
      << Slurp(out);
  ASSERT_TRUE(gui::Xdo({"windowactivate", "--sync", gui::XidArg(window)}));
  ASSERT_TRUE(gui::Xdo({"key", "Return"}));

  // The device says when the update is over: End Update received, and answered.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string text = Slurp(log);
        const auto end = text.find(std::string(" rx ") + kEndUpdate);
        return end != std::string::npos && text.find(kAcknowledged, end) != std::string::npos;
      },
      std::chrono::seconds(120)))
      << "the device was never ended; its log ends: " << Slurp(log).substr(Slurp(log).size() / 2);
  // Typed as at the keyboard: the window goes as soon as Escape is down, so a key sent to the
  // window itself would find it gone for its release.
  ASSERT_TRUE(gui::Xdo({"windowactivate", "--sync", gui::XidArg(window)}));
  ASSERT_TRUE(gui::Xdo({"key", "Escape"}));
  EXPECT_EQ(program.WaitOrKill(std::chrono::seconds(60)), 0) << Slurp(out);
  EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
  EXPECT_EQ(TimesReceived(Slurp(log), kEndUpdate), 1);
  EXPECT_EQ(Slurp(out), "");
}

}  // namespace
