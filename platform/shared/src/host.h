// What the shared part of the platform asks of the host it runs on.
#pragma once

#include <string>

namespace plat::detail {

// The running program's file, as the host names it; empty when it cannot tell.
std::string ExecutablePath();

// That file's name without its folder and extension (host.cpp).
std::string ExecutableName();

}  // namespace plat::detail
