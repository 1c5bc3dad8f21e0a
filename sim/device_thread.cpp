/*
 * Hands messages from the posting threads to one worker through a queue guarded by mutex_. Post
 * signals wake_, Run takes one message at a time, and idle_ tells Drain that nothing is left; Stop
 * ends both waits.
 */
#include "sim/device_thread.h"

#include <timescale.h>

namespace sim {

// Run may start at once, so thread_ must stay the last member: what Run uses is then already
// constructed.
DeviceThread::DeviceThread(Responder& device) : device_(device), thread_([this] { Run(); }) {}

DeviceThread::~DeviceThread() { Stop(); }

void DeviceThread::Post(const std::uint8_t* data, std::size_t length) {
  device_.RecordReceived(data, length);
  const std::uint32_t tick = plat::ScaledTickCount();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({{data, data + length}, tick});
  }
  wake_.notify_one();
}

void DeviceThread::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void DeviceThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeviceThread::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Arrived message = std::move(queue_.front());
    queue_.pop_front();
    // Makes Drain wait for a message that is off the queue but not yet answered.
    busy_ = true;
    lock.unlock();
    device_.Answer(message.bytes.data(), message.bytes.size(), message.tick);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace sim
