// The updater window against the simulator, with what update tests read: the window's texts and
// boxes, the requests the device received, and the flash against the images.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/window_fixture.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "res/resource.h"
#include "update/images.h"

class UpdateTest : public WindowTest {
 protected:
  struct Request {
    std::uint8_t command;
    std::uint32_t address;
  };

  // Presses a command button; true once the window is unlocked again and its worker gone within
  // `limit`.
  bool Run(int button, std::chrono::seconds limit = std::chrono::seconds(120)) {
    plat::screen::PostClick(hwnd, button);
    Flush();
    const bool done = WaitForWorker([] { return true; }, limit);
    if (done) Flush();
    return done;
  }
  std::string Text(int id) { return State().Control(id)->text; }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : screen.Boxes()) out.push_back(b.text);
    return out;
  }
  // The manufacturer requests the device received, in order.
  std::vector<Request> Requests() {
    std::vector<Request> out;
    for (const auto& m : device->Record()) {
      if (m.sent || m.bytes.size() < 5 || m.bytes[1] != msg::kManufacturerId) continue;
      Request r{m.bytes[4], 0};
      if ((r.command == msg::kEraseFlash || r.command == msg::kWriteBlock) && m.bytes.size() >= 10)
        r.address = GetSeptets5(&m.bytes[5]);
      if (r.command == msg::kReadMemory && m.bytes.size() >= 11)
        r.address = GetSeptets5(&m.bytes[6]);
      out.push_back(r);
    }
    return out;
  }
  int Count(std::uint8_t command) {
    int n = 0;
    for (const auto& r : Requests()) n += r.command == command;
    return n;
  }
  int Count(std::uint8_t command, std::uint32_t address) {
    int n = 0;
    for (const auto& r : Requests()) n += r.command == command && r.address == address;
    return n;
  }
  // The flash holds image `id` at `base`.
  void ExpectImageAt(DWORD id, DWORD base) {
    const ImageBytes image = FindImage(id);
    ASSERT_NE(image.data, nullptr);
    const auto flash = device->ReadFlash(base, static_cast<std::uint32_t>(image.size));
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.data)) << "image " << id;
  }
  // Every image of the plan is in place.
  void ExpectUpdatedFlash() {
    for (const FlashPlanRow& row : g_flashPlan)
      if (row.kind == kFlashWrite) ExpectImageAt(row.imageId, row.address);
  }
};
