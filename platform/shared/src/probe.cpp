/*
 * Holds one process-wide observer pointer and passes each report to it. Install stores with
 * release order and Current loads with acquire, so a thread that sees the pointer also sees the
 * filled-in Observer behind it. A report reads the pointer once into a local, so its null test and
 * its call use the same observer even while Install runs.
 */
#include "probe.h"

#include <atomic>

namespace plat::probe {

namespace {
// Constant-initialised, so that an observer installed while other objects are still being
// constructed is never overwritten.
constinit std::atomic<const Observer*> g_observer{nullptr};

const Observer* Current() { return g_observer.load(std::memory_order_acquire); }
}  // namespace

void Install(const Observer* observer) { g_observer.store(observer, std::memory_order_release); }

MMRESULT Enter(Call call) {
  const Observer* observer = Current();
  return observer ? observer->call(call) : MMSYSERR_NOERROR;
}

bool HeapAllocFails() {
  const Observer* observer = Current();
  return observer && observer->heapAllocFails();
}

void HeapBlockAllocated() {
  if (const Observer* observer = Current()) observer->heapBlocks(1);
}

void HeapBlockFreed() {
  if (const Observer* observer = Current()) observer->heapBlocks(-1);
}

void TimerPeriodBegun() {
  if (const Observer* observer = Current()) observer->timerPeriods(1);
}

void TimerPeriodEnded() {
  if (const Observer* observer = Current()) observer->timerPeriods(-1);
}

}  // namespace plat::probe
