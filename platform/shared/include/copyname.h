// The rule by which copies of one name are told apart: the first copy has the name itself, each
// further one the name with its copy number, "NAME (2)", "NAME (3)", ... Instance slots, window
// titles, the names of the device lists and the simulator's ports all follow it.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// "" for the first copy, " (n)" for copy n from the second on.
inline std::string CopySuffix(int copy) {
  return copy <= 1 ? std::string() : " (" + std::to_string(copy) + ")";
}

inline std::string CopyName(std::string_view name, int copy) {
  return std::string(name) + CopySuffix(copy);
}

}  // namespace plat
