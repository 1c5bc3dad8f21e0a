// Twenty-one copies of q8updater-cli released at the same instant, each with a simulated device
// of its own: the twenty that get an instance slot each find their own device through the
// default selection alone and update it completely; the one left over is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/slot_copy.h"
#include "scratch_dir.h"
#include "update/images.h"

namespace {

namespace fs = std::filesystem;
using Clock = SlotCopy::Clock;

constexpr int kSlots = 20;
constexpr int kCopies = kSlots + 1;
const std::string kRefusal =
    "Error: It is forbidden to launch more than 20 instance of this application.\n";
// Each copy sees its own simulated device only: a JACK server that another test may run, with
// its own "KORU Q8" ports, stays out of the lists.
const std::string kNoJack = "JACK_DEFAULT_SERVER=q8-many-devices-none";
const std::string kCompleted = "10/10 100%  Version update completed.\n";

std::vector<char> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The slot whose default selection names this device: 1 for "KORU Q8", n for "KORU Q8 (n)";
// 0 for any other name.
int SlotOfDevice(const std::string& name) {
  if (name == "KORU Q8") return 1;
  const std::string prefix = "KORU Q8 (";
  if (name.rfind(prefix, 0) != 0 || name.back() != ')') return 0;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != digits.npos)
    return 0;
  return std::stoi(digits);
}

// Whether every image of the flash plan lies in `flash` where the plan writes it.
bool HoldsTheImages(const std::vector<char>& flash, std::string* why) {
  for (const FlashPlanRow& row : g_flashPlan) {
    if (row.kind != kFlashWrite) continue;
    const ImageBytes image = FindImage(row.imageId);
    const std::size_t size = row.size != 0 ? row.size : image.size;
    if (image.data == nullptr || row.address + size > flash.size() ||
        !std::equal(image.data, image.data + size,
                    reinterpret_cast<const unsigned char*>(flash.data()) + row.address)) {
      *why = "image " + std::to_string(row.imageId) + " is not at " + std::to_string(row.address);
      return false;
    }
  }
  return true;
}

TEST(ManyDevices, TwentyOneCopiesAtOnceUpdateTwentyDevicesOnePerSlotAndOneIsRefused) {
  const ScratchDir scratch("q8many");
  ASSERT_FALSE(scratch.Path().empty());
  const fs::path& dir = scratch.Path();
  StartGate gate((dir / "gate").string());
  ASSERT_TRUE(gate.Made());

  std::vector<std::unique_ptr<SlotCopy>> copies;
  for (int n = 0; n < kCopies; ++n) {
    const std::string flash = (dir / ("flash" + std::to_string(n))).string();
    copies.push_back(std::make_unique<SlotCopy>(
        dir.string(), gate.Path(),
        std::vector<std::string>{Q8_CLI, "--simulate", "--sim-flash", flash, "execute"}, true,
        std::vector<std::string>{kNoJack}));
  }
  ASSERT_TRUE(gate.Release(copies.size()));

  // A copy still running at the deadline is killed: the suite never hangs on one.
  const auto deadline = Clock::now() + std::chrono::minutes(4);
  std::vector<int> slots;
  int refused = 0;
  for (int n = 0; n < kCopies; ++n) {
    const std::string out = copies[n]->Output(deadline);
    const int code = copies[n]->Wait(deadline);
    SCOPED_TRACE("copy " + std::to_string(n) + " said:\n" + out);
    if (out == kRefusal) {
      ++refused;
      EXPECT_EQ(code, 1);
      // Its device was never touched.
      std::string why;
      EXPECT_FALSE(HoldsTheImages(Slurp(dir / ("flash" + std::to_string(n))), &why));
      continue;
    }
    EXPECT_EQ(code, 0);
    // The first line names the ports the window preselected for its slot.
    const std::string first = out.substr(0, out.find('\n'));
    const std::string head = "MIDI IN \"", middle = "\", MIDI OUT \"";
    const std::size_t cut = first.find(middle);
    ASSERT_TRUE(first.rfind(head, 0) == 0 && cut != std::string::npos && first.back() == '"');
    const std::string in = first.substr(head.size(), cut - head.size());
    const std::string outName =
        first.substr(cut + middle.size(), first.size() - cut - middle.size() - 1);
    EXPECT_EQ(in, outName);
    const int slot = SlotOfDevice(in);
    EXPECT_GE(slot, 1);
    slots.push_back(slot);
    // The last step's line, then the summary of the whole update.
    const std::size_t summary = out.rfind("\nWrote 1531904 bytes in ");
    ASSERT_NE(summary, std::string::npos) << out;
    ASSERT_GE(summary + 1, kCompleted.size());
    EXPECT_EQ(out.substr(summary + 1 - kCompleted.size(), kCompleted.size()), kCompleted);
    EXPECT_EQ(out.find("Error:"), std::string::npos);
    const std::vector<char> flash = Slurp(dir / ("flash" + std::to_string(n)));
    EXPECT_EQ(flash.size(), 0x1CC000u);
    std::string why;
    EXPECT_TRUE(HoldsTheImages(flash, &why)) << why;
  }
  std::sort(slots.begin(), slots.end());
  std::vector<int> expected(kSlots);
  for (int n = 0; n < kSlots; ++n) expected[n] = n + 1;
  EXPECT_EQ(slots, expected);
  EXPECT_EQ(refused, 1);
}

}  // namespace
