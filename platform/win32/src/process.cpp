// The running program as Windows describes it.
#include <windows.h>

#include "host.h"

namespace plat::detail {

std::string ExecutablePath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n < MAX_PATH ? n : 0);
}

}  // namespace plat::detail
