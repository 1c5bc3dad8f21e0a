// How fast an update goes and how long it has left: the bytes sent over the last few seconds, and
// the time the bytes still to send take at that rate. Given the times from outside, so that a
// test can drive it with a clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace cli {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The rate counts the bytes of the last `window`.
  explicit RateMeter(Clock::duration window = std::chrono::seconds(5)) : window_(window) {}

  // `total` bytes have been sent by `now` since the run began; totals only grow.
  void Sent(std::uint64_t total, Clock::time_point now);
  // Bytes a second over the window, or nothing before two samples a moment apart.
  std::optional<double> BytesPerSecond() const;
  // The time `remaining` bytes take at that rate, or nothing without a rate.
  std::optional<Clock::duration> TimeLeft(std::uint64_t remaining) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t total;
  };
  Clock::duration window_;
  std::deque<Sample> samples_;
};

}  // namespace cli
