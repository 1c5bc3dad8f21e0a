// Twenty-five copies of the program released at the same instant race for the twenty instance
// slots: each slot is taken exactly once, and the five copies left over show the refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/slot_copy.h"
#include "scratch_dir.h"

namespace {

using Clock = SlotCopy::Clock;

const std::string kTitle = "KORU Q8 System v1.30 Updater";

TEST(SlotRace, TwentyFiveCopiesAtOnceTakeSlotsOneToTwentyOnceAndFiveAreRefused) {
  const ScratchDir scratch("q8race");
  ASSERT_FALSE(scratch.Path().empty());
  const std::string dir = scratch.Path().string();
  // Made before the copies, because each one is given the gate's path when it is constructed.
  StartGate gate(dir + "/gate");
  ASSERT_TRUE(gate.Made());

  std::vector<std::unique_ptr<SlotCopy>> copies;
  for (int n = 0; n < 25; ++n) copies.push_back(std::make_unique<SlotCopy>(dir, gate.Path()));
  ASSERT_TRUE(gate.Release(copies.size()));

  // One deadline shared by the whole loop, so a slow copy uses up the time of those after it.
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  std::vector<int> slots;
  int refused = 0;
  const std::vector<std::string> refusal = {
      "BOX q8_slot_probe|48|It is forbidden to launch more than 20 instance of this application.",
      "END"};
  for (auto& copy : copies) {
    const auto lines = copy->Started(deadline);
    ASSERT_FALSE(lines.empty()) << "a copy said nothing";
    if (lines == refusal) {
      ++refused;
      EXPECT_EQ(copy->Close(), 0);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << lines.front();
    const std::string& line = lines[0];
    ASSERT_EQ(line.rfind("SLOT ", 0), 0u) << line;
    // The number starts after the five characters of "SLOT " and stoi stops at the next space.
    const int slot = std::stoi(line.substr(5));
    slots.push_back(slot);
    // Slot 1 has the bare title; slot 7 must report "SLOT 7 KORU Q8 System v1.30 Updater (7)".
    EXPECT_EQ(line, "SLOT " + std::to_string(slot) + " " + kTitle +
                        (slot == 1 ? "" : " (" + std::to_string(slot) + ")"));
  }
  // Slots come in any order; once sorted, a duplicate, a gap or a number outside 1 to 20 breaks
  // the equality.
  std::sort(slots.begin(), slots.end());
  std::vector<int> expected(20);
  for (int n = 0; n < 20; ++n) expected[n] = n + 1;
  EXPECT_EQ(slots, expected);
  EXPECT_EQ(refused, 5);
  // Slot holders are closed only now, as an earlier close could free a slot for a copy still
  // racing. Refused copies get a second Close, which must return 0 again.
  for (auto& copy : copies) EXPECT_EQ(copy->Close(), 0);
}

}  // namespace
