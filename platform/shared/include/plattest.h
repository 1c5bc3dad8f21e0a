// Hooks for tests of the platform stand-in and of the code above it: counters of platform calls,
// and failures on demand. The product code never uses them.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <cstddef>

namespace plat::test {

// The multimedia calls whose use a test can count or make fail.
enum class Call {
  kMidiInOpen,
  kMidiInClose,
  kMidiInStart,
  kMidiInStop,
  kMidiInReset,
  kMidiInPrepareHeader,
  kMidiInUnprepareHeader,
  kMidiInAddBuffer,
  kMidiInGetDevCaps,
  kMidiOutOpen,
  kMidiOutClose,
  kMidiOutPrepareHeader,
  kMidiOutUnprepareHeader,
  kMidiOutLongMsg,
  kMidiOutReset,
  kMidiOutGetDevCaps,
  kTimeGetDevCaps,
  kTimeBeginPeriod,
  kTimeEndPeriod,
  kTimeSetEvent,
  kTimeKillEvent,
  kCount
};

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

namespace detail {
// Counts the call and returns the failure to inject, or MMSYSERR_NOERROR.
MMRESULT Enter(Call call);
}  // namespace detail

}  // namespace plat::test
