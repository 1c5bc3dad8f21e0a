// Process-wide time scale: every WaitForSingleObject time-out and every Sleep is divided by it,
// so that tests (and the CLI against the simulator) can run 30 s and 60 s time-outs quickly.
// The 1 ms multimedia timer period is never scaled.
#pragma once

namespace plat {
// factor >= 1; 1 is real time. Safe to call from any thread.
void SetTimeScale(double factor);
double GetTimeScale();
}  // namespace plat
