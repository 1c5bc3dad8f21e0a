/*
 * Counts the platform's calls by kind and makes chosen ones fail. FailCall replaces the fault of
 * one kind, and Enter counts a call, uses up the fault's skip first and its times next. One lock
 * guards both tables, so calls may come from several threads.
 */
#include <array>
#include <atomic>
#include <mutex>

#include "plattest.h"

namespace plat::test {

namespace {
struct Fault {
  MMRESULT result = MMSYSERR_NOERROR;
  unsigned times = 0;
  unsigned skip = 0;
};

std::mutex g_lock;
std::array<unsigned, static_cast<std::size_t>(Call::kCount)> g_counts{};
std::array<Fault, static_cast<std::size_t>(Call::kCount)> g_faults{};
}  // namespace

unsigned CallCount(Call call) {
  std::lock_guard lock(g_lock);
  return g_counts[static_cast<std::size_t>(call)];
}

void FailCall(Call call, MMRESULT result, unsigned times, unsigned skip) {
  std::lock_guard lock(g_lock);
  g_faults[static_cast<std::size_t>(call)] = Fault{result, times, skip};
}

void ResetCalls() {
  std::lock_guard lock(g_lock);
  g_counts.fill(0);
  g_faults.fill(Fault{});
}

namespace detail {
MMRESULT Enter(Call call) {
  std::lock_guard lock(g_lock);
  const auto i = static_cast<std::size_t>(call);
  ++g_counts[i];
  Fault& fault = g_faults[i];
  if (fault.times == 0) return MMSYSERR_NOERROR;
  // With skip 2 and times 1, two calls succeed, the third returns the fault's result and the
  // fourth succeeds again.
  if (fault.skip > 0) {
    --fault.skip;
    return MMSYSERR_NOERROR;
  }
  --fault.times;
  return fault.result;
}
}  // namespace detail

}  // namespace plat::test
