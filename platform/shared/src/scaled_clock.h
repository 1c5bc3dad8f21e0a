// The time scale as the kernel services of either host apply it to waits, sleeps and ticks.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace plat::detail {

// Real time that corresponds to `milliseconds` of the program's scaled time.
std::chrono::nanoseconds ScaledDuration(DWORD milliseconds);

// The program's scaled clock in milliseconds: it advances by the time scale times the real
// time, so intervals measured with GetTickCount agree with scaled sleeps and time-outs.
std::uint64_t ScaledMilliseconds();

}  // namespace plat::detail
