// The desktop program's real Win32 dialog, as Windows (here Wine) builds it from the compiled
// resource script: its controls with the ids, texts and places of template 103, and an update
// through the in-process simulator with Execute pressed through the window's own messages.
// Screenshots go to Q8_SHOT_DIR.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <resdata.h>
#include <timescale.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/H4sUpdator.h"
#include "app/H4sUpdatorDlg.h"
#include "png_file.h"
#include "res/resource.h"
#include "sim/device.h"
#include "sim/profile.h"
#include "sim/virtual_ports.h"
#include "update/images.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Text(HWND window) {
  char buffer[256] = {};
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Waits, with the system's own sleep, until `ready` holds or `limit` has passed.
template <typename Ready>
bool WaitFor(Ready ready, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() >= until) return false;
    SleepEx(20, FALSE);
  }
  return true;
}

// What the display shows of `window`, frame included, as a PNG file.
void Screenshot(HWND window, const std::string& name) {
  // Everything the window has to paint, painted now.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  SendMessageA(window, WM_NULL, 0, 0);
  SleepEx(200, FALSE);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(window, &r));
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::vector<std::uint8_t> rgb;
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; bits && i < width * height; ++i) {
    rgb.insert(rgb.end(), {bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]});
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  ASSERT_TRUE(copied);
  CreateDirectoryA(Q8_SHOT_DIR, nullptr);
  EXPECT_TRUE(png::Write(std::string(Q8_SHOT_DIR) + "/" + name, width, height, rgb));
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto profile = sim::ParseProfile("", &error);
    ASSERT_TRUE(profile) << error;
    device = std::make_unique<sim::Device>(*profile);
    ports = std::make_unique<sim::VirtualPorts>(*device, "KORU Q8");
    theApp.m_instanceSlot = 1;
    ui = std::thread([] {
      CH4sUpdatorDlg dialog;
      theApp.m_pMainWnd = &dialog;
      dialog.DoModal();
      theApp.m_pMainWnd = nullptr;
    });
    ASSERT_TRUE(WaitFor(
        [this] {
          window = FindWindowA("#32770", "KORU Q8 System v1.30 Updater");
          return window != nullptr && IsWindowVisible(window);
        },
        std::chrono::seconds(60)))
        << "the dialog never appeared";
    // Up once its lists are filled.
    ASSERT_TRUE(WaitFor(
        [this] { return SendMessageA(GetDlgItem(window, IDC_MIDI_OUT), CB_GETCOUNT, 0, 0) > 0; },
        std::chrono::seconds(30)));
  }
  void TearDown() override {
    if (window) PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (ui.joinable()) ui.join();
    ports.reset();
    device.reset();
    plat::SetTimeScale(1);
  }

  std::unique_ptr<sim::Device> device;
  std::unique_ptr<sim::VirtualPorts> ports;
  std::thread ui;
  HWND window = nullptr;
};

TEST_F(DialogTest, ControlsAreThoseOfTheTemplateWithTheirIdsTextsAndPlaces) {
  const plat::res::DialogTemplate* tpl = plat::res::FindDialog(IDD_Q8UPDATER_DIALOG);
  ASSERT_NE(tpl, nullptr);
  // The system's children in creation order are the template's items in order.
  std::vector<HWND> children;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    children.push_back(c);
  ASSERT_EQ(children.size(), tpl->itemCount);
  for (std::size_t i = 0; i < tpl->itemCount; ++i) {
    const plat::res::DialogItem& item = tpl->items[i];
    HWND c = children[i];
    SCOPED_TRACE("item " + std::to_string(i) + " id " + std::to_string(item.id));
    EXPECT_EQ(static_cast<WORD>(GetDlgCtrlID(c)), static_cast<WORD>(item.id));
    char klass[64] = {};
    GetClassNameA(c, klass, sizeof klass);
    EXPECT_EQ(Lower(klass), Lower(std::string(item.klass)));
    if (Lower(klass) == "button" || (Lower(klass) == "static" && !item.text.empty())) {
      EXPECT_EQ(Text(c), std::string(item.text));
    }
    // The dialog manager converts a control's place and size each on its own.
    RECT want{item.x, item.y, item.cx, item.cy};
    ASSERT_TRUE(MapDialogRect(window, &want));
    want.right += want.left;
    want.bottom += want.top;
    RECT got{};
    GetWindowRect(c, &got);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    // A drop-down list's window is its closed field; the template's height includes the list.
    if (Lower(klass) != "combobox") {
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }
  EXPECT_EQ(Text(window), "KORU Q8 System v1.30 Updater");
  Screenshot(window, "windows-window-idle.png");
}

TEST_F(DialogTest, ExecutePressedThroughTheWindowsMessagesUpdatesTheSimulator) {
  plat::SetTimeScale(20);
  HWND execute = GetDlgItem(window, IDOK);
  HWND status = GetDlgItem(window, IDC_STATUS_TEXT);
  HWND progress = GetDlgItem(window, IDC_PROGRESS);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(execute) != FALSE; }, std::chrono::seconds(30)));
  PostMessageA(execute, BM_CLICK, 0, 0);
  // While it runs the window is locked.
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(execute); }, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitFor([&] { return Text(status) == "Version update completed."; },
                      std::chrono::seconds(120)))
      << "status: " << Text(status);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(window, IDC_RESCAN)) != FALSE; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0),
            SendMessageA(progress, PBM_GETRANGE, FALSE, 0));
  EXPECT_EQ(Text(GetDlgItem(window, IDC_STEP_TEXT)), "10/10");
  Screenshot(window, "windows-window.png");
  ports->Drain();
  for (const FlashPlanRow& row : g_flashPlan) {
    if (row.kind != kFlashWrite) continue;
    const ImageBytes image = FindImage(row.imageId);
    ASSERT_NE(image.data, nullptr);
    const auto flash = device->ReadFlash(row.address, image.size);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.data)) << "image " << row.imageId;
  }
}

}  // namespace
