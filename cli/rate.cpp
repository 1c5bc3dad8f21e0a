/*
 * Queues timestamped running totals and takes the rate as the growth from the oldest to the newest
 * entry over the time between them, so Sent has to feed it before either reading gives a value.
 */
#include "cli/rate.h"

namespace cli {

// With a 5 s window and samples at 0, 2 and 6 s, the one at 0 stays because 6 - 2 < 5; a sample at
// 7 s drops it.
void RateMeter::Sent(std::uint64_t total, Clock::time_point now) {
  samples_.push_back({now, total});
  // One sample older than the window stays: the rate then spans the whole window.
  while (samples_.size() > 2 && now - samples_[1].at >= window_) samples_.pop_front();
}

std::optional<double> RateMeter::BytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto span = std::chrono::duration<double>(samples_.back().at - samples_.front().at);
  if (span.count() <= 0) return std::nullopt;
  return static_cast<double>(samples_.back().total - samples_.front().total) / span.count();
}

std::optional<RateMeter::Clock::duration> RateMeter::TimeLeft(std::uint64_t remaining) const {
  const std::optional<double> rate = BytesPerSecond();
  // A stalled transfer has rate 0, and dividing by it would give no finite time.
  if (!rate || *rate <= 0) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(remaining) / *rate));
}

}  // namespace cli
