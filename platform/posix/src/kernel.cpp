// Handles, events, waits, time, the process heap and thread ids.
#include "kernel.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "probe.h"

namespace plat::detail {

namespace {
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// Holds the addresses of open objects; code that touches it holds RegistryLock. A handle is
// checked by comparing addresses, so a stale one is never dereferenced.
std::unordered_set<const KernelObject*>& Registry() {
  static std::unordered_set<const KernelObject*> objects;
  return objects;
}
}  // namespace

KernelObject::KernelObject() {
  std::lock_guard lock(RegistryLock());
  Registry().insert(this);
}

// After CloseHandle the entry is already gone and this erase does nothing; it matters for an
// object destroyed by another route.
KernelObject::~KernelObject() {
  std::lock_guard lock(RegistryLock());
  Registry().erase(this);
}

// The default for kinds that cannot be waited on: it fails at once, whatever the deadline.
DWORD KernelObject::Wait(std::chrono::steady_clock::time_point, bool) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

KernelObject* Lookup(HANDLE handle) {
  auto* object = static_cast<KernelObject*>(handle);
  std::lock_guard lock(RegistryLock());
  return Registry().count(object) != 0 ? object : nullptr;
}

namespace {

class Event final : public KernelObject {
 public:
  Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

  // The flag changes under the lock, so a waiter cannot miss it between its check and its sleep.
  // Signals do not add up: two calls before a wait let one waiter of an auto-reset event through.
  void Set() {
    {
      std::lock_guard lock(lock_);
      signalled_ = true;
    }
    if (manual_) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }

  void Reset() {
    std::lock_guard lock(lock_);
    signalled_ = false;
  }

  // The flag is tested before the deadline counts, so a signalled event succeeds even when the
  // deadline has passed. Test and reset happen under one hold of the lock, so two waiters cannot
  // take the same auto-reset signal.
  DWORD Wait(std::chrono::steady_clock::time_point deadline, bool infinite) override {
    std::unique_lock lock(lock_);
    const auto ready = [this] { return signalled_; };
    if (infinite) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_until(lock, deadline, ready)) {
      return WAIT_TIMEOUT;
    }
    // An auto-reset event lets exactly one waiter through per signal.
    if (!manual_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  const bool manual_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_;
};

// The cast gives null both for a closed handle and for an open object of another kind, such as a
// mutex.
Event* LookupEvent(HANDLE handle) {
  auto* event = dynamic_cast<Event*>(Lookup(handle));
  if (event == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

// The process heap is a sentinel: HeapAlloc and HeapFree accept only it.
int g_processHeap;

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  auto* object = static_cast<KernelObject*>(handle);
  {
    std::lock_guard lock(RegistryLock());
    // The erase decides who closes: of two threads with the same handle, one finds the entry and
    // the other gets FALSE.
    if (Registry().erase(object) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // Outside the block above, because the destructor takes RegistryLock again and std::mutex is not
  // recursive.
  delete object;
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) {
    // Named events are not needed by the program; refuse rather than share silently.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* event = new (std::nothrow) Event(manualReset != FALSE, initialState != FALSE);
  if (event == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return event;
}

BOOL SetEvent(HANDLE handle) {
  Event* event = LookupEvent(handle);
  if (event == nullptr) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  Event* event = LookupEvent(handle);
  if (event == nullptr) return FALSE;
  event->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  KernelObject* object = Lookup(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const bool infinite = milliseconds == INFINITE;
  // For INFINITE the deadline is merely the present moment, and Event::Wait ignores it.
  const auto deadline = std::chrono::steady_clock::now() +
                        (infinite ? std::chrono::nanoseconds(0) : ScaledDuration(milliseconds));
  return object->Wait(deadline, infinite);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(ScaledDuration(milliseconds));
}

// The cast keeps the low 32 bits, so the count wraps. Unsigned subtraction still gives the elapsed
// time: from 4294967290 to 4 is 10.
DWORD GetTickCount() { return static_cast<DWORD>(ScaledMilliseconds()); }

HANDLE GetProcessHeap() { return &g_processHeap; }

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &g_processHeap || plat::probe::HeapAllocFails()) return nullptr;
  // Zero-byte blocks are valid and distinct, as on Windows.
  void* memory = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(bytes ? bytes : 1, 1)
                                                 : std::malloc(bytes ? bytes : 1);
  // Counted on success only, to pair with HeapFree, which skips null.
  if (memory != nullptr) plat::probe::HeapBlockAllocated();
  return memory;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != &g_processHeap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (memory != nullptr) {
    std::free(memory);
    plat::probe::HeapBlockFreed();
  }
  return TRUE;
}
