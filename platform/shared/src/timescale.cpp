#include <windows.h>

#include <timescale.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "scaled_clock.h"

namespace plat {

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<double> g_scale{1.0};

// The scaled clock: scaled milliseconds at the last change of scale, and the real time then.
std::mutex g_clockLock;
Clock::time_point g_anchorReal = Clock::now();
double g_anchorScaled = 0.0;

double ScaledNowLocked(Clock::time_point now) {
  const std::chrono::duration<double, std::milli> real = now - g_anchorReal;
  return g_anchorScaled + real.count() * g_scale.load();
}
}  // namespace

void SetTimeScale(double factor) {
  const double value = factor >= 1.0 ? factor : 1.0;
  std::lock_guard lock(g_clockLock);
  const auto now = Clock::now();
  g_anchorScaled = ScaledNowLocked(now);
  g_anchorReal = now;
  g_scale.store(value);
}

double GetTimeScale() { return g_scale.load(); }

// Through the host's own calls, which the time scale already governs.
std::uint32_t ScaledTickCount() { return static_cast<std::uint32_t>(::GetTickCount()); }

void ScaledSleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

namespace detail {

std::chrono::nanoseconds ScaledDuration(DWORD milliseconds) {
  const double ns = static_cast<double>(milliseconds) * 1e6 / g_scale.load();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t ScaledMilliseconds() {
  std::lock_guard lock(g_clockLock);
  return static_cast<std::uint64_t>(ScaledNowLocked(Clock::now()));
}

}  // namespace detail
}  // namespace plat
