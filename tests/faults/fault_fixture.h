// The window against the simulator, with what every fault test checks afterwards: the requests
// the device received, the boxes the user saw, and a flash that holds only what the plan wrote.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/update_fixture.h"

namespace faults {

class FaultTest : public UpdateTest {
 protected:
  void TearDown() override {
    // A held answer goes now, and the device's thread leaves the window alone before it closes.
    releaseHeld = true;
    while (holding.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    UpdateTest::TearDown();
  }
  // A late answer (a busy acknowledgement, a late read) goes out once the program has given up
  // waiting for it, rather than after a time that a loaded machine may outlast between the
  // program's send and its wait: it is late whatever the load. Other pauses are the platform's.
  // Called before Open.
  void HoldLateAnswersUntilGivenUp() {
    pause = [this](std::uint32_t ms) {
      if (ms != sim::kBusyMs && ms != sim::kLateReadMs && ms != sim::kLateShortReadMs) {
        Sleep(ms);
        return;
      }
      ++holding;
      Eventually([this] { return releaseHeld.load() || dlg->m_realignNeeded.load(); },
                 std::chrono::seconds(120));
      --holding;
    };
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
  // The update completed without a box and with the flash right, the block at `refused`, which
  // the device refused once, sent twice and End Update once.
  void ExpectCompletedWithTheRefusedBlockSentAgain(std::uint32_t refused) {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(Text(IDC_STATUS_TEXT), "Version update completed.");
    ExpectUpdatedFlash();
    EXPECT_EQ(Count(msg::kWriteBlock, refused), 2);
    EXPECT_EQ(Count(msg::kEndUpdate), 1);
  }
  // The requests the device received, as text in order: "W 4B000", "R 4AFFC", "E 66000", ...
  std::vector<std::string> RequestTrail() {
    std::vector<std::string> trail;
    for (const Request& r : Requests()) {
      const char* kind = r.command == msg::kWriteBlock   ? "W "
                         : r.command == msg::kReadMemory ? "R "
                         : r.command == msg::kEraseFlash ? "E "
                                                         : "C ";
      char address[16];
      std::snprintf(address, sizeof address, "%X", r.address);
      trail.push_back(kind + std::string(address));
    }
    return trail;
  }
  std::vector<std::uint8_t> OriginalFlash(const std::string& profile) {
    std::string error;
    return sim::Device(*sim::ParseProfile(profile, &error)).Flash();
  }

  std::atomic<bool> releaseHeld{false};
  std::atomic<int> holding{0};
};

}  // namespace faults
