/*
 * Runs queued tasks one at a time, in order, on a thread that shares a reference-counted state
 * with its owner. Post and RunSync append to the queue under the state's lock and wake the loop in
 * Run, which releases the lock while a task runs, so a task may itself post more. Stop only sets a
 * flag; the loop ends once the queue is empty.
 */
#include "driver_thread.h"

#include <future>

namespace plat::midi {

DriverThread::DriverThread() : state_(std::make_shared<State>()) {
  // Held until the id is set: Run needs this lock before its first task, so no task sees an empty
  // id.
  std::lock_guard lock(state_->lock);
  thread_ = std::thread(&DriverThread::Run, state_);
  state_->id = thread_.get_id();
}

DriverThread::~DriverThread() {
  Stop();
  if (!thread_.joinable()) return;
  if (IsCurrent()) {
    // The thread holds its own state: it finishes the running task and ends by itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void DriverThread::Run(std::shared_ptr<State> state) {
  std::unique_lock lock(state->lock);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    if (state->tasks.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    // Destroys the task's captures while unlocked, since their destructors may call back into this
    // object.
    task = nullptr;
    lock.lock();
  }
}

void DriverThread::Post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->lock);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void DriverThread::RunSync(const std::function<void()>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(state_->lock);
    // Waiting on the thread itself would never end, as the queued task could not start.
    if (state_->stopping || std::this_thread::get_id() == state_->id) {
      finished = {};
    } else {
      state_->tasks.push_back([&] {
        task();
        done.set_value();
      });
    }
  }
  if (!finished.valid()) {
    task();
    return;
  }
  state_->wake.notify_one();
  finished.wait();
}

bool DriverThread::IsCurrent() const {
  std::lock_guard lock(state_->lock);
  return std::this_thread::get_id() == state_->id;
}

void DriverThread::Stop() {
  {
    std::lock_guard lock(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_one();
}

}  // namespace plat::midi
