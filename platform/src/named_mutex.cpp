// Named mutexes as lock files: the name becomes a file in the user's runtime directory, and an
// exclusive flock on it marks the owner. The kernel drops the lock when the process ends,
// however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kernel.h"

namespace plat::detail {
namespace {

// The open lock of one name in this process; shared by every handle of the name here.
struct Lock {
  explicit Lock(int descriptor) : fd(descriptor) {}
  ~Lock() { ::close(fd); }  // closing the descriptor releases the flock
  int fd;
};

class Mutex final : public KernelObject {
 public:
  explicit Mutex(std::shared_ptr<Lock> lock) : lock_(std::move(lock)) {}

 private:
  std::shared_ptr<Lock> lock_;  // null for a name that another process holds
};

std::mutex g_locksLock;
std::map<std::string, std::weak_ptr<Lock>> g_locks;

// A directory that only this user can reach: a real directory (not a link), owned by the user,
// with no access for group or others.
bool PrivateDirectory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR, or a directory of the user's own under the temporary directory.
bool LockDirectory(std::string& directory) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    directory = runtime;
    return directory.front() == '/' && PrivateDirectory(directory);
  }
  const char* temp = std::getenv("TMPDIR");
  directory = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/q8updater-" +
              std::to_string(::getuid());
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return PrivateDirectory(directory);
}

// Letters, digits, '-' and '_' stand for themselves; every other byte becomes %XX, so a name
// can neither name another directory nor leave this one.
std::string FileNameFor(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string file = "mutex-";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  return file + ".lock";
}

constexpr std::size_t kMaxFileName = 255;

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  if (name == nullptr) {
    // An unnamed mutex is private to its handle.
    auto* mutex = new (std::nothrow) Mutex(nullptr);
    SetLastError(mutex != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
    return mutex;
  }
  const std::string file = FileNameFor(name);
  if (file.size() > kMaxFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::string directory;
  if (!LockDirectory(directory)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string path = directory + "/" + file;

  std::lock_guard guard(g_locksLock);
  // This process holds the name already: one more handle to the same mutex.
  if (auto held = g_locks[path].lock()) {
    auto* mutex = new (std::nothrow) Mutex(held);
    SetLastError(mutex != nullptr ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY);
    return mutex;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (!held) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Another process holds it.
    auto* mutex = new (std::nothrow) Mutex(nullptr);
    SetLastError(mutex != nullptr ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY);
    return mutex;
  }
  auto lock = std::make_shared<Lock>(fd);
  g_locks[path] = lock;
  auto* mutex = new (std::nothrow) Mutex(lock);
  SetLastError(mutex != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY);
  return mutex;
}
