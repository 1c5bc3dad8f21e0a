// The running program as a browser tab has it: one module, no file of its own, threads that the
// page's workers carry.
#include <atomic>

#include "host.h"
#include "kernel.h"

namespace plat::detail {

// The page loads q8updater.js and q8updater.wasm; the program is named after them.
std::string ExecutablePath() { return "/q8updater.wasm"; }

// The browser schedules its workers as it sees fit; there is nothing to tune.
void TuneTimerThread() {}

}  // namespace plat::detail

// Ids in the order the threads first ask, from 1: the browser numbers its workers itself and
// hands those numbers to no one.
DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> last{0};
  thread_local const DWORD id = ++last;
  return id;
}
