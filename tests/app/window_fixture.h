// Runs the updater window on the headless screen on a UI thread of its own, against the device
// simulator attached as virtual ports.
#pragma once

#include <gtest/gtest.h>
#include <plattest.h>
#include <screen.h>
#include <timescale.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"
#include "res/resource.h"
#include "scoped_product_state.h"
#include "scoped_state.h"
#include "sim/device.h"
#include "sim/profile.h"
#include "sim/virtual_ports.h"

class WindowTest : public ::testing::Test {
 protected:
  using Headless = plat::screen::Headless;
  using WindowState = plat::screen::WindowState;

  void SetUp() override {
    plat::test::ResetCalls();
    plat::screen::SetScreen(&screen);
  }
  void TearDown() override {
    CloseAndWait();
    ports.reset();
    device.reset();
    plat::screen::SetScreen(nullptr);
    timeScale.Restore();
    plat::test::ResetCalls();
  }

  // The simulator with `profile` as port `portName`, and the window in instance slot `slot`.
  void Open(const std::string& profile = "", int slot = 1,
            const std::string& portName = "KORU Q8") {
    std::string error;
    auto parsed = sim::ParseProfile(profile, &error);
    ASSERT_TRUE(parsed) << error;
    device = std::make_unique<sim::Device>(*parsed);
    if (pause) device->SetPause(pause);
    ports = std::make_unique<sim::VirtualPorts>(*device, portName);
    OpenWindow(slot);
  }
  // Another device, of `profile`, in place of the one the open window talks to, under the same
  // name; the window's lists are rescanned as a user would.
  void ReplaceDevice(const std::string& profile, const std::string& portName = "KORU Q8") {
    ports.reset();
    std::string error;
    auto parsed = sim::ParseProfile(profile, &error);
    ASSERT_TRUE(parsed) << error;
    device = std::make_unique<sim::Device>(*parsed);
    ports = std::make_unique<sim::VirtualPorts>(*device, portName);
    plat::screen::PostClick(hwnd, IDC_RESCAN);
    Flush();
  }
  void OpenWindow(int slot = 1) {
    instanceSlot.Set(slot);
    ended = false;
    ui = std::thread([this] {
      auto window = make ? make() : std::make_unique<CH4sUpdatorDlg>();
      dlg = window.get();
      window->DoModal();
      window.reset();  // waits for a worker that is still running
      dlg = nullptr;
      ended = true;
      screen.Poke();
    });
    hwnd = screen.WaitForWindow(CH4sUpdatorDlg::IDD);
    ASSERT_NE(hwnd, nullptr);
  }
  void CloseAndWait() {
    if (!ui.joinable()) return;
    if (!ended) {
      plat::screen::AnswerMessageBox(IDOK);
      plat::screen::PostClose(hwnd);
    }
    ASSERT_TRUE(screen.WaitUntil([&] { return ended.load(); }));
    ui.join();
  }
  WindowState State() {
    WindowState s;
    plat::screen::GetWindowState(hwnd, &s);
    return s;
  }
  // Everything queued for the window before now has been handled.
  void Flush() { dlg->SendMessage(WM_NULL); }
  // The window is unlocked and its worker thread has ended, so that whatever the worker did after
  // unlocking (closing the ports after a failed identification) is done and visible here.
  bool WaitForWorker(
      const std::function<bool()>& also = [] { return true; },
      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return screen.WaitUntil(
        [&] { return dlg->m_busy.load() == 0 && AfxGetRunningThreadCount() == 0 && also(); },
        limit);
  }
  bool Enabled(int id) {
    const WindowState s = State();
    const auto* c = s.Control(id);
    return c && c->enabled;
  }
  // Lists, Execute, Version Check and Rescan: all enabled (true) or all disabled (false).
  void ExpectCommandControls(bool enabled) {
    for (int id : {IDC_MIDI_IN, IDC_MIDI_OUT, IDOK, IDC_VERSION_CHECK, IDC_RESCAN})
      EXPECT_EQ(Enabled(id), enabled) << "control " << id;
    EXPECT_TRUE(Enabled(2));  // Exit is never disabled
  }

  // Declared first, so that they go last, after every member that the window uses; TearDown
  // puts the time scale back once the window has closed.
  ScopedTimeScale timeScale;
  ScopedInstanceSlot instanceSlot;
  Headless screen;
  std::unique_ptr<sim::Device> device;
  std::unique_ptr<sim::VirtualPorts> ports;
  std::thread ui;
  std::atomic<bool> ended{false};
  CH4sUpdatorDlg* dlg = nullptr;
  // How the device waits before a late answer, when not the platform's Sleep; set before Open.
  sim::Device::Pause pause;
  // Builds the window on the UI thread; the updater window itself unless a test says otherwise.
  std::function<std::unique_ptr<CH4sUpdatorDlg>()> make;
  HWND hwnd = nullptr;
};
