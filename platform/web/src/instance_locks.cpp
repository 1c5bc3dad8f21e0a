// Named mutexes as Web Locks: a name is held by one tab of the site at a time, and the browser
// lets go of it when the tab closes or reloads, however it ends. A lock is asked for without
// waiting (ifAvailable), so a name that another tab holds answers at once as existing.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kernel.h"

namespace plat::detail {
namespace {

// One request to the browser, answered on its main thread.
struct LockRequest {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  bool granted = false;
};

// What a handle stands for: this tab's hold on the name (or null where another tab holds it).
struct Hold {
  explicit Hold(std::string n) : name(std::move(n)) {}
  ~Hold();
  std::string name;
};

class Mutex final : public KernelObject {
 public:
  explicit Mutex(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}

 private:
  std::shared_ptr<Hold> hold_;
};

std::mutex g_holdsLock;
std::map<std::string, std::weak_ptr<Hold>> g_holds;

// Asks the browser for the lock `name` and waits for its answer. The page's main thread holds a
// granted lock until the hold ends; without the Web Locks API every name is granted.
bool RequestLock(const std::string& name) {
  LockRequest request;
  MAIN_THREAD_ASYNC_EM_ASM(
      {
        const name = UTF8ToString($0);
        const request = $1;
        if (!navigator.locks) {
          // No way to see the other tabs: this one takes the name.
          _q8_lock_answered(request, 1);
          return;
        }
        navigator.locks.request(
            name, {ifAvailable : true}, function(lock) {
              if (!lock) {
                _q8_lock_answered(request, 0);
                return undefined;
              }
              return new Promise(function(release) {
                Module.q8Locks = Module.q8Locks || {};
                Module.q8Locks[name] = release;
                _q8_lock_answered(request, 1);
              });
            });
      },
      name.c_str(), &request);
  std::unique_lock lock(request.lock);
  request.answered.wait(lock, [&] { return request.done; });
  return request.granted;
}

Hold::~Hold() {
  // The string goes with the hold, so the main thread gets its own copy.
  char* copy = strdup(name.c_str());
  MAIN_THREAD_ASYNC_EM_ASM(
      {
        const name = UTF8ToString($0);
        _free($0);
        const release = Module.q8Locks && Module.q8Locks[name];
        if (release) {
          delete Module.q8Locks[name];
          release();
        }
      },
      copy);
}

}  // namespace

std::string FolderFault() { return {}; }

}  // namespace plat::detail

// The answer to RequestLock, from the page's main thread.
extern "C" EMSCRIPTEN_KEEPALIVE void q8_lock_answered(void* request, int granted) {
  auto* r = static_cast<plat::detail::LockRequest*>(request);
  std::lock_guard lock(r->lock);
  r->granted = granted != 0;
  r->done = true;
  r->answered.notify_all();
}

using namespace plat::detail;

namespace {

// A handle to a mutex with `hold` (null: private, or held by another tab); the last error says
// `found` (ERROR_SUCCESS or ERROR_ALREADY_EXISTS), or that there was no memory for it.
HANDLE NewMutex(std::shared_ptr<Hold> hold, DWORD found) {
  auto* mutex = new (std::nothrow) Mutex(std::move(hold));
  SetLastError(mutex != nullptr ? found : ERROR_NOT_ENOUGH_MEMORY);
  return mutex;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  // An unnamed mutex is private to its handle.
  if (name == nullptr) return NewMutex(nullptr, ERROR_SUCCESS);
  std::lock_guard guard(g_holdsLock);
  // This tab holds the name already: one more handle to the same mutex.
  if (auto held = g_holds[name].lock()) return NewMutex(std::move(held), ERROR_ALREADY_EXISTS);
  // Another tab holds it.
  if (!RequestLock(name)) return NewMutex(nullptr, ERROR_ALREADY_EXISTS);
  auto hold = std::make_shared<Hold>(name);
  g_holds[name] = hold;
  return NewMutex(std::move(hold), ERROR_SUCCESS);
}
