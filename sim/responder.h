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
  // For ports that can hold the updater's send until its message has crossed the link, as a
  // real link's driver does: called as the message arrives, on the thread that holds the send,
  // never on two threads at once. Waits the time the message takes on the link, which Answer
  // then no longer waits. Where nothing models a link, it returns at once.
  virtual void CrossLink(std::size_t length) { (void)length; }
};

}  // namespace sim
