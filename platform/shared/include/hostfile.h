// Files as the command line writes them, on either host.
#pragma once

#include <string>

namespace plat::file {

// Creates `path` for writing, failing when it exists; child processes do not inherit it. A file
// descriptor, or -1 with errno set.
int CreateExclusive(const std::string& path);

// Writes what the descriptor holds through to the disk; false with errno set when it cannot.
bool Sync(int fd);

// Renames `from` to `to`, replacing a file at `to` in one step; false with errno set when it
// cannot.
bool Replace(const std::string& from, const std::string& to);

}  // namespace plat::file
