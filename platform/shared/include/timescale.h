// Process-wide time scale: every WaitForSingleObject time-out and every Sleep is divided by it,
// so that tests (and the CLI against the simulator) can run 30 s and 60 s time-outs quickly.
// The 1 ms multimedia timer period is never scaled.
#pragma once

#include <cstdint>

namespace plat {
// factor >= 1; 1 is real time. Safe to call from any thread.
void SetTimeScale(double factor);
double GetTimeScale();

// The kernel's tick count and sleep (GetTickCount, Sleep) under the time scale, as the program's
// own calls of them are, for code that is not written against the Windows API. The tick wraps
// like GetTickCount's.
std::uint32_t ScaledTickCount();
void ScaledSleep(std::uint32_t milliseconds);
}  // namespace plat
