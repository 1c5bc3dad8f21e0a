// What the platform's multimedia calls and its process heap report as they act, to an observer
// that a program may install: the test programs do (q8_platform_test, plattest.h), to count calls
// and make them fail. The programs that ship install none, and each report then costs one load.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <platcalls.h>

namespace plat::probe {

struct Observer {
  // `call` is about to act: the failure it returns instead, or MMSYSERR_NOERROR to go on.
  MMRESULT (*call)(Call call);
  // A HeapAlloc is about to act: whether it fails instead.
  bool (*heapAllocFails)();
  // Blocks of the process heap handed out (+1) or taken back (-1).
  void (*heapBlocks)(int change);
  // Timer resolution periods begun (+1) or ended (-1).
  void (*timerPeriods)(int change);
};

// From now on every report goes to `observer`, which must outlive the process's calls; null
// ends the reports.
void Install(const Observer* observer);

// The reports, each a no-op (or "go on") without an observer.
MMRESULT Enter(Call call);
bool HeapAllocFails();
void HeapBlockAllocated();
void HeapBlockFreed();
void TimerPeriodBegun();
void TimerPeriodEnded();

}  // namespace plat::probe
