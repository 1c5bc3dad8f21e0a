// What the ports call to add a message to the trace (see miditrace.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat::trace {

enum class Direction { kOut, kIn };

namespace detail {
extern std::atomic<bool> g_active;
void Write(Direction direction, const std::uint8_t* data, std::size_t length);
}  // namespace detail

// Every message passes here, so with no trace running this is one atomic load.
inline void Message(Direction direction, const std::uint8_t* data, std::size_t length) {
  if (detail::g_active.load(std::memory_order_relaxed)) detail::Write(direction, data, length);
}

}  // namespace plat::trace
