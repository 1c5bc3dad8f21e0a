// The multimedia timer: periodic and one-shot events on one timer thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kernel.h"
#include "probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using plat::probe::Call;
using plat::probe::Enter;

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

std::atomic<int> g_periods{0};

class TimerThread {
 public:
  static TimerThread& Instance() {
    // Never destroyed: callbacks may be due while the process ends.
    static TimerThread* instance = new TimerThread;
    return *instance;
  }

  UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic) {
    std::lock_guard lock(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    do {
      ++lastId_;
    } while (lastId_ == 0 || events_.count(lastId_) != 0);
    const auto period = std::chrono::milliseconds(delay);
    events_[lastId_] = Event{Clock::now() + period, period, callback, user, periodic};
    wake_.notify_all();
    return lastId_;
  }

  MMRESULT Kill(UINT id) {
    std::unique_lock lock(lock_);
    if (events_.erase(id) == 0) return MMSYSERR_INVALPARAM;
    // A callback that kills its own timer must not wait for itself.
    if (std::this_thread::get_id() != thread_.get_id()) {
      idle_.wait(lock, [&] { return running_ != id; });
    }
    wake_.notify_all();
    return MMSYSERR_NOERROR;
  }

 private:
  struct Event {
    Clock::time_point due;
    std::chrono::milliseconds period;
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    bool periodic;
  };

  void Run() {
    plat::detail::TuneTimerThread();
    std::unique_lock lock(lock_);
    for (;;) {
      if (events_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = events_.begin();
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if (it->second.due < next->second.due) next = it;
      const auto now = Clock::now();
      if (next->second.due > now) {
        const auto due = next->second.due;  // the entry may go while we wait
        wake_.wait_until(lock, due);
        continue;  // the set of timers may have changed meanwhile
      }
      const UINT id = next->first;
      Event event = next->second;
      if (event.periodic) {
        // Absolute deadlines keep the period from drifting; missed ticks are skipped, not
        // made up in a burst.
        do {
          next->second.due += event.period;
        } while (next->second.due <= now);
      } else {
        events_.erase(next);
      }
      running_ = id;
      lock.unlock();
      event.callback(id, 0, event.user, 0, 0);
      lock.lock();
      running_ = 0;
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<UINT, Event> events_;
  UINT lastId_ = 0;
  UINT running_ = 0;
  std::thread thread_;
};

}  // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (MMRESULT fault = Enter(Call::kTimeGetDevCaps)) return fault;
  if (caps == nullptr || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
  if (MMRESULT fault = Enter(Call::kTimeBeginPeriod)) return fault;
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  // Linux timers are fine-grained already: the period is only counted.
  g_periods.fetch_add(1);
  plat::probe::TimerPeriodBegun();
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  if (MMRESULT fault = Enter(Call::kTimeEndPeriod)) return fault;
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  int current = g_periods.load();
  do {
    if (current == 0) return TIMERR_NOCANDO;
  } while (!g_periods.compare_exchange_weak(current, current - 1));
  plat::probe::TimerPeriodEnded();
  return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (Enter(Call::kTimeSetEvent) != MMSYSERR_NOERROR) return 0;
  if (delay < kPeriodMin || delay > kPeriodMax || callback == nullptr) return 0;
  // Only function callbacks exist here; events and pulses are not needed.
  if ((flags & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) != 0) return 0;
  return TimerThread::Instance().Add(delay, callback, user, (flags & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT timerId) {
  if (MMRESULT fault = Enter(Call::kTimeKillEvent)) return fault;
  return TimerThread::Instance().Kill(timerId);
}
