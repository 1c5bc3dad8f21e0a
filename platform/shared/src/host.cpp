/*
 * Derives the program's name from its executable path by cutting the folder and the last
 * extension.
 */
#include "host.h"

#include <desktop.h>

namespace plat::detail {

std::string ExecutableName() {
  std::string name = ExecutablePath();
  // Either slash: Windows takes both.
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot stays: ".tool" is kept whole, while "q8.1.exe" gives "q8.1".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace plat::detail

namespace plat::desktop {

std::string ProgramName() { return detail::ExecutableName(); }

}  // namespace plat::desktop
