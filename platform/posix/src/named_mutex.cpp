// Named mutexes as lock files: the name becomes a file in one folder of the user's own, and an
// exclusive flock on it marks the owner. The kernel drops the lock when the process ends, however
// it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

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

// Why `path` cannot hold the lock files; empty when it can: a real directory (not a link), owned
// by the user, with no access for group or others.
std::string DirectoryFault(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::generic_category().message(errno);
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (info.st_uid != ::getuid()) return "owned by another user";
  if ((info.st_mode & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("has access for group or others (mode ") + mode + ")";
  }
  return {};
}

// The folder of the lock files: /tmp/q8updater-UID, the same for every copy of the user however
// it was started. XDG_RUNTIME_DIR and TMPDIR differ between a desktop session, sudo, ssh, cron
// and an IDE, and copies that looked for their slots in different folders would all take slot 1
// and update the same device at once. /run/user/UID is no better: it comes and goes with the
// user's login sessions, so a choice by its presence would split copies started in and out of
// one. Q8UPDATER_LOCK_DIR names another folder, which only an explicit setting gives: a separate
// set of slots, as each test run has. Empty when the folder cannot be used; `why` then names it
// and what is wrong with it.
std::string LockDirectory(std::string& why) {
  const char* chosen = std::getenv("Q8UPDATER_LOCK_DIR");
  const std::string directory = chosen != nullptr && *chosen
                                    ? std::string(chosen)
                                    : "/tmp/q8updater-" + std::to_string(::getuid());
  std::string fault;
  if (directory.front() != '/')
    fault = "is not an absolute path";
  else if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    fault = std::generic_category().message(errno);
  else
    fault = DirectoryFault(directory);
  if (fault.empty()) return directory;
  why = directory + ": " + fault;
  return {};
}

std::mutex g_faultLock;
std::string g_folderFault;  // the last failure to find a directory, for FormatMessageA
std::string g_reported;     // the last one written to standard error

// Keeps the failure for FormatMessageA and tells standard error, once for each new failure:
// slot after slot fails the same way, and one line says it.
void KeepFolderFault(const std::string& why) {
  const std::string text = "No folder for the program's lock files can be used: " + why;
  std::lock_guard guard(g_faultLock);
  g_folderFault = text;
  if (text == g_reported) return;
  g_reported = text;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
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

std::string FolderFault() {
  std::lock_guard guard(g_faultLock);
  return g_folderFault;
}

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
  std::string why;
  const std::string directory = LockDirectory(why);
  if (directory.empty()) {
    KeepFolderFault(why);
    SetLastError(ERROR_PATH_NOT_FOUND);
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
