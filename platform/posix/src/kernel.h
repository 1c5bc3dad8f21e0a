// Internals shared by the kernel services of the platform stand-in.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "scaled_clock.h"

namespace plat::detail {

// Every HANDLE that CloseHandle accepts points to one of these.
class KernelObject {
 public:
  KernelObject();
  virtual ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // Waits until the object is signalled or the (real-time) deadline passes.
  virtual DWORD Wait(std::chrono::steady_clock::time_point deadline, bool infinite);
};

// The live object behind a handle, or null for a handle that is not (or no longer) open.
// The object stays valid only while nobody closes the handle, as on Windows.
KernelObject* Lookup(HANDLE handle);

// The host's own settings for the multimedia timer's thread, made on that thread as it starts.
void TuneTimerThread();

// Why the last CreateMutexA found no folder for its lock files; empty while none has failed so.
std::string FolderFault();

}  // namespace plat::detail
