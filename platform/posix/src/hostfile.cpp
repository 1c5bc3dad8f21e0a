#include <fcntl.h>
#include <hostfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat::file {

std::FILE* CreateTruncated(const std::string& path) { return std::fopen(path.c_str(), "we"); }

int CreateExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int OpenAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

int CreateHeld(const std::string& path) {
  // A few rounds at most: another holder renamed or removed the file between this open and
  // this lock only if it was ending its hold, and the next open meets the name afresh.
  for (int round = 0; round < 10; ++round) {
    // Not through a link, and never waiting on a FIFO that took the name.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      errno = why;
      return -1;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      if (!S_ISREG(held.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
      }
      if (::ftruncate(fd, 0) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
      }
      return fd;
    }
    ::close(fd);
  }
  errno = EBUSY;
  return -1;
}

bool Writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Close(int fd) { ::close(fd); }

bool Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool Sync(int fd) { return ::fsync(fd) == 0; }

bool Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace plat::file
