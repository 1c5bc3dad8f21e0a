// The rate and the time left, driven by a clock of the test's own.
#include "cli/rate.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = cli::RateMeter::Clock;

TEST(RateMeter, SaysNothingBeforeTwoSamplesApart) {
  cli::RateMeter meter;
  const Clock::time_point t0{};
  EXPECT_FALSE(meter.BytesPerSecond());
  meter.Sent(0, t0);
  EXPECT_FALSE(meter.BytesPerSecond());
  meter.Sent(1000, t0);  // no time between them
  EXPECT_FALSE(meter.BytesPerSecond());
  EXPECT_FALSE(meter.TimeLeft(1000));
}

TEST(RateMeter, ASteadyRateGivesTheTimeThatTheRestTakes) {
  cli::RateMeter meter;
  const Clock::time_point t0{};
  for (int s = 0; s <= 10; ++s) meter.Sent(48000u * s, t0 + s * 1s);
  ASSERT_TRUE(meter.BytesPerSecond());
  EXPECT_DOUBLE_EQ(*meter.BytesPerSecond(), 48000.0);
  EXPECT_EQ(meter.TimeLeft(480000), std::optional<Clock::duration>(10s));
}

// Only the last few seconds count: a rate that changes shows within the window, and what came
// before it no longer holds the figure back.
TEST(RateMeter, FollowsAChangeOfRateWithinItsWindow) {
  cli::RateMeter meter(5s);
  const Clock::time_point t0{};
  std::uint64_t total = 0;
  for (int s = 1; s <= 20; ++s) meter.Sent(total += 3125, t0 + s * 1s);    // a DIN link
  for (int s = 21; s <= 25; ++s) meter.Sent(total += 48000, t0 + s * 1s);  // then USB
  ASSERT_TRUE(meter.BytesPerSecond());
  EXPECT_DOUBLE_EQ(*meter.BytesPerSecond(), 48000.0);
  meter.Sent(total, t0 + 26s);  // a second without a byte: an erase
  EXPECT_DOUBLE_EQ(*meter.BytesPerSecond(), 4.0 * 48000 / 5);
}

TEST(RateMeter, NoBytesInTheWindowLeavesNoTimeLeft) {
  cli::RateMeter meter(2s);
  const Clock::time_point t0{};
  meter.Sent(100, t0);
  meter.Sent(100, t0 + 3s);
  EXPECT_EQ(meter.BytesPerSecond(), std::optional<double>(0.0));
  EXPECT_FALSE(meter.TimeLeft(100));
}

}  // namespace
