// What the shared part of the platform asks of the host it runs on.
#pragma once

#include <string>

namespace plat::detail {

// The executable's file name without its folder and extension.
std::string ExecutableName();

}  // namespace plat::detail
