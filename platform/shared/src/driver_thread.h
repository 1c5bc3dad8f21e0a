// A thread that runs tasks one after another: the "driver" side of a MIDI device.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat::midi {

class DriverThread {
 public:
  DriverThread();
  // Stops the thread; safe on the thread itself (it then ends after the running task).
  ~DriverThread();
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  // Queues a task. After Stop tasks are dropped.
  void Post(std::function<void()> task);
  // Runs a task on the thread and waits for it; runs it at once when called on the thread
  // itself or after Stop (nothing else runs on the driver's behalf then).
  void RunSync(const std::function<void()>& task);
  bool IsCurrent() const;
  // Runs the tasks already queued, then ends the thread.
  void Stop();

 private:
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread::id id;
  };
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace plat::midi
