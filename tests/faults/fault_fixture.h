// The window against the simulator, with what every fault test checks afterwards: the requests
// the device received, the boxes the user saw, and a flash that holds only what the plan wrote.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../app/window_fixture.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "update/images.h"

namespace faults {

constexpr int kExecute = 1, kStatus = 1003, kRescan = 1004, kVersionCheck = 1007;

struct Request {
  std::uint8_t command;
  std::uint32_t address;
};

class FaultTest : public WindowTest {
 protected:
  // Presses a command button; true once the window is unlocked again within `limit`.
  bool Run(int button, std::chrono::seconds limit = std::chrono::seconds(60)) {
    plat::screen::PostClick(hwnd, button);
    Flush();
    const bool done = screen.WaitUntil([&] { return dlg->m_busy.load() == 0; }, limit);
    if (done) Flush();
    return done;
  }
  // Waits (bounded) until `pred` holds, testing it every millisecond: for state the screen does
  // not announce, such as the simulator's record.
  static bool Eventually(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

  // The flash holds nothing the plan did not put there: outside the erased regions the old
  // content; inside each region either the old content untouched, or the region's image written
  // from its start in whole blocks (or whole) followed by erased bytes; nothing ever written
  // over unerased flash. `original` is the flash of a fresh device of the same profile.
  void ExpectFlashHoldsNothingUnintended(const std::vector<std::uint8_t>& original) {
    const std::vector<std::uint8_t> flash = device->Flash();
    ASSERT_EQ(flash.size(), original.size());
    std::vector<bool> inRegion(flash.size(), false);
    for (const FlashPlanRow& erase : g_flashPlan) {
      if (erase.kind != kFlashErase) continue;
      const std::uint32_t base = erase.address, end = base + erase.size;
      for (std::uint32_t a = base; a < end; ++a) inRegion[a] = true;
      if (std::equal(flash.begin() + base, flash.begin() + end, original.begin() + base)) continue;
      const FlashPlanRow* write = nullptr;
      for (const FlashPlanRow& row : g_flashPlan)
        if (row.kind == kFlashWrite && row.address == base) write = &row;
      ASSERT_NE(write, nullptr);
      const ImageBytes image = FindImage(write->imageId);
      ASSERT_NE(image.data, nullptr);
      const std::uint32_t size = write->size ? write->size : image.size;
      std::uint32_t written = 0;
      while (written < size && flash[base + written] == image.data[written]) ++written;
      // A block may end on bytes equal to the image's next ones: count back to a block edge.
      if (written < size) written -= written % 4096;
      for (std::uint32_t a = base + written; a < end; ++a) {
        ASSERT_EQ(flash[a], 0xFF) << "region " << std::hex << base << " byte " << a;
      }
    }
    for (std::size_t a = 0; a < flash.size(); ++a) {
      if (!inRegion[a]) {
        ASSERT_EQ(flash[a], original[a]) << "byte " << std::hex << a;
      }
    }
    EXPECT_EQ(device->UnerasedBytesWritten(), 0u);
  }
  std::vector<std::uint8_t> OriginalFlash(const std::string& profile) {
    std::string error;
    return sim::Device(*sim::ParseProfile(profile, &error)).Flash();
  }
  // Every image of the plan is in place.
  void ExpectUpdatedFlash() {
    for (const FlashPlanRow& row : g_flashPlan) {
      if (row.kind != kFlashWrite) continue;
      const ImageBytes image = FindImage(row.imageId);
      ASSERT_NE(image.data, nullptr);
      const std::uint32_t size = row.size ? row.size : image.size;
      const auto flash = device->ReadFlash(row.address, size);
      EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.data)) << "image " << row.imageId;
    }
  }
};

}  // namespace faults
