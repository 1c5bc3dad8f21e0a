#include <hostconsole.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace plat::console {

Output PrepareOutput() {
  Output out;
  out.terminal = isatty(STDOUT_FILENO) != 0;
  if (!out.terminal) return out;
  const char* term = std::getenv("TERM");
  out.escapes = term == nullptr || std::strcmp(term, "dumb") != 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) out.columns = size.ws_col;
  return out;
}

}  // namespace plat::console
