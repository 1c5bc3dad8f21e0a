#include <fcntl.h>
#include <hostfile.h>
#include <unistd.h>

#include <cstdio>

namespace plat::file {

std::FILE* CreateTruncated(const std::string& path) { return std::fopen(path.c_str(), "we"); }

int CreateExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

bool Sync(int fd) { return ::fsync(fd) == 0; }

bool Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace plat::file
