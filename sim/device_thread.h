// Answers the received messages on a thread of its own, in arrival order, so that a transport's
// receive callback never blocks on the device (latency included) or on a trace played back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/responder.h"

namespace sim {

class DeviceThread {
 public:
  explicit DeviceThread(Responder& device);
  ~DeviceThread();  // Stop()
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  // Records the message with its arrival time and queues it for an answer. Any thread.
  void Post(const std::uint8_t* data, std::size_t length);
  // Waits until every message posted so far has been answered.
  void Drain();
  // Answers no more messages (those still queued are dropped) and joins the thread.
  void Stop();

 private:
  void Run();

  Responder& device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  struct Arrived {
    std::vector<std::uint8_t> bytes;
    std::uint32_t tick;  // GetTickCount() at arrival
  };
  std::deque<Arrived> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
