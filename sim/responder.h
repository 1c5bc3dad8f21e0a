// What stands behind the simulator's ports and answers the updater: the simulated device
// (sim/device.h), or a trace played back (sim/replay.h). The ports give it where its messages
// go, and hand it each message twice: once as it arrives, to be recorded, and once to be
// answered, on a thread that may wait (DeviceThread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim {

class Responder {
 public:
  using Sender = std::function<void(const std::uint8_t* data, std::size_t length)>;

  virtual ~Responder() = default;

  // Where its messages go; empty: nowhere. May be changed while it runs.
  virtual void SetSender(Sender sender) = 0;
  // A message as it arrives, in arrival order.
  virtual void RecordReceived(const std::uint8_t* data, std::size_t length) = 0;
  // Answers a message, one at a time and in the order of arrival; `arrivalTick` is
  // plat::ScaledTickCount() when it arrived, what an answer's wait counts from.
  virtual void Answer(const std::uint8_t* data, std::size_t length, std::uint32_t arrivalTick) = 0;
};

}  // namespace sim
