// Hooks for tests of the platform stand-in and of the code above it: counters of platform calls,
// and failures on demand. A library of their own (q8_platform_test) that only test programs link;
// in a program that uses any of them it installs itself as the platform's observer (probe.h)
// before main.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <platcalls.h>

#include <cstddef>

namespace plat::test {

// The multimedia calls whose use a test can count or make fail.
using Call = plat::probe::Call;

// How many times `call` has been made since the last ResetCalls.
unsigned CallCount(Call call);
// Makes the next `times` calls of `call` fail with `result` (without any effect), after
// letting `skip` calls through. For timeSetEvent the failure is a refused timer (0).
void FailCall(Call call, MMRESULT result, unsigned times = 1, unsigned skip = 0);
// Makes the next call of `call` wait, once counted and before it acts, until ReleaseCall: a
// test holds a thread at that point. Returns at once.
void HoldCall(Call call);
// Waits up to `limitMs` (real time) until a call is held; true once one is.
bool WaitUntilHeld(Call call, unsigned limitMs);
// Lets a held call go on (and disarms a hold that caught none).
void ReleaseCall(Call call);
// Clears every counter, every pending failure and every hold.
void ResetCalls();

// Makes HeapAlloc return null for `times` calls after `skip` successful ones.
void FailHeapAlloc(unsigned times, unsigned skip = 0);

// Resolution periods begun with timeBeginPeriod and not yet ended.
int TimerPeriodsInForce();

// Number of blocks HeapAlloc has handed out and HeapFree has not taken back.
std::size_t HeapBlocksInUse();

}  // namespace plat::test
