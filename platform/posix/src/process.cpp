// The running program as Linux describes it.
#include <unistd.h>

#include <climits>

#include "host.h"

namespace plat::detail {

std::string ExecutablePath() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace plat::detail
