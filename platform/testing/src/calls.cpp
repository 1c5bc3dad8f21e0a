// The test hooks, one unit: a program that uses any of them links this object, and with it the
// observer that it installs before main.
#include <plattest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "probe.h"

namespace plat::test {

namespace {
struct Fault {
  MMRESULT result = MMSYSERR_NOERROR;
  unsigned times = 0;
  unsigned skip = 0;
};

// HoldCall arms a hold, Enter turns it to Holding when it catches a call, and ReleaseCall or
// ResetCalls puts it back to None.
enum class Hold { None, Armed, Holding };

std::mutex g_lock;
std::condition_variable g_holdChanged;
std::array<unsigned, static_cast<std::size_t>(Call::kCount)> g_counts{};
std::array<Fault, static_cast<std::size_t>(Call::kCount)> g_faults{};
std::array<Hold, static_cast<std::size_t>(Call::kCount)> g_holds{};

std::atomic<std::size_t> g_heapBlocks{0};
std::mutex g_heapFaultLock;
unsigned g_heapFailSkip = 0;
unsigned g_heapFailTimes = 0;

std::atomic<int> g_periods{0};
}  // namespace

void HoldCall(Call call) {
  std::lock_guard lock(g_lock);
  g_holds[static_cast<std::size_t>(call)] = Hold::Armed;
}

bool WaitUntilHeld(Call call, unsigned limitMs) {
  std::unique_lock lock(g_lock);
  // The state is tested before waiting, so a call already held returns true at once; on timeout
  // the result is the state at that moment.
  return g_holdChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [call] {
    return g_holds[static_cast<std::size_t>(call)] == Hold::Holding;
  });
}

void ReleaseCall(Call call) {
  {
    std::lock_guard lock(g_lock);
    g_holds[static_cast<std::size_t>(call)] = Hold::None;
  }
  g_holdChanged.notify_all();
}

unsigned CallCount(Call call) {
  std::lock_guard lock(g_lock);
  return g_counts[static_cast<std::size_t>(call)];
}

void FailCall(Call call, MMRESULT result, unsigned times, unsigned skip) {
  std::lock_guard lock(g_lock);
  // Replaces what was left of an earlier fault for the same call; the two do not add up.
  g_faults[static_cast<std::size_t>(call)] = Fault{result, times, skip};
}

void ResetCalls() {
  {
    std::lock_guard lock(g_lock);
    g_counts.fill(0);
    g_faults.fill(Fault{});
    g_holds.fill(Hold::None);
  }
  // A thread held in Enter sleeps until notified, so it must be woken to see its hold cleared.
  g_holdChanged.notify_all();
}

void FailHeapAlloc(unsigned times, unsigned skip) {
  std::lock_guard lock(g_heapFaultLock);
  g_heapFailTimes = times;
  g_heapFailSkip = skip;
}

std::size_t HeapBlocksInUse() { return g_heapBlocks.load(); }

int TimerPeriodsInForce() { return g_periods.load(); }

namespace {

// Counts the call and returns the failure to inject, or MMSYSERR_NOERROR.
MMRESULT Enter(Call call) {
  std::unique_lock lock(g_lock);
  const auto i = static_cast<std::size_t>(call);
  // Counted first, so calls that are then held or made to fail count too.
  ++g_counts[i];
  if (g_holds[i] == Hold::Armed) {
    g_holds[i] = Hold::Holding;
    g_holdChanged.notify_all();
    // Waiting gives up g_lock, so other threads can still count calls, and further calls of this
    // kind pass, since the hold is no longer Armed. The fault is read only afterwards, so a
    // FailCall made meanwhile applies to the held call.
    g_holdChanged.wait(lock, [i] { return g_holds[i] != Hold::Holding; });
  }
  Fault& fault = g_faults[i];
  if (fault.times == 0) return MMSYSERR_NOERROR;
  // With times 2 and skip 1, the first call passes, the next two fail and the fourth passes.
  if (fault.skip > 0) {
    --fault.skip;
    return MMSYSERR_NOERROR;
  }
  --fault.times;
  return fault.result;
}

bool HeapAllocFails() {
  std::lock_guard lock(g_heapFaultLock);
  if (g_heapFailTimes == 0) return false;
  if (g_heapFailSkip > 0) {
    --g_heapFailSkip;
    return false;
  }
  --g_heapFailTimes;
  return true;
}

// A change of -1 converts to the largest size_t, and the unsigned addition wraps round to one
// less.
void HeapBlocks(int change) { g_heapBlocks.fetch_add(static_cast<std::size_t>(change)); }

void TimerPeriods(int change) { g_periods.fetch_add(change); }

constexpr probe::Observer kObserver{Enter, HeapAllocFails, HeapBlocks, TimerPeriods};

// Before main, so that the counts start with the program.
[[maybe_unused]] const bool g_installed = (probe::Install(&kObserver), true);

}  // namespace

}  // namespace plat::test
