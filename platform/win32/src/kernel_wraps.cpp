// The kernel's waits, sleeps and ticks under the time scale, and its process heap with the
// counters and failures that tests ask for. The program's calls reach these through the
// linker's --wrap (platform.cmake); the system's own calls them as __real_*.
#include <windows.h>

#include "probe.h"
#include "scaled_clock.h"

extern "C" {
VOID WINAPI __real_Sleep(DWORD milliseconds);
DWORD WINAPI __real_WaitForSingleObject(HANDLE handle, DWORD milliseconds);
LPVOID WINAPI __real_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI __real_HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
}

namespace {

// Whole milliseconds of real time for `milliseconds` of scaled time, rounded up so that a short
// sleep still gives the other threads their turn.
DWORD RealMilliseconds(DWORD milliseconds) {
  if (milliseconds == INFINITE) return INFINITE;
  const auto real = plat::detail::ScaledDuration(milliseconds);
  return static_cast<DWORD>((real.count() + 999999) / 1000000);
}

}  // namespace

extern "C" {

VOID WINAPI __wrap_Sleep(DWORD milliseconds) { __real_Sleep(RealMilliseconds(milliseconds)); }

DWORD WINAPI __wrap_WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return __real_WaitForSingleObject(handle, RealMilliseconds(milliseconds));
}

// The scaled clock, so that intervals measured with it agree with scaled sleeps and time-outs.
DWORD WINAPI __wrap_GetTickCount() {
  return static_cast<DWORD>(plat::detail::ScaledMilliseconds());
}

LPVOID WINAPI __wrap_HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (plat::probe::HeapAllocFails()) return nullptr;
  LPVOID memory = __real_HeapAlloc(heap, flags, bytes);
  if (memory != nullptr) plat::probe::HeapBlockAllocated();
  return memory;
}

BOOL WINAPI __wrap_HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  const BOOL freed = __real_HeapFree(heap, flags, memory);
  if (freed && memory != nullptr) plat::probe::HeapBlockFreed();
  return freed;
}

}  // extern "C"
