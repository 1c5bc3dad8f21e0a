// Files as the command line writes them, on either host.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace plat::file {

// Creates or empties `path` for writing its bytes as they are (no line-end translation); child
// processes do not inherit it. Null with errno set when it cannot.
std::FILE* CreateTruncated(const std::string& path);

// Creates `path` for writing, failing when it exists; child processes do not inherit it. A file
// descriptor, or -1 with errno set.
int CreateExclusive(const std::string& path);

// Opens `path` for writing, creating it or emptying it, and holds it for this process until the
// descriptor is closed or the process ends, however it ends: meanwhile another process that
// opens it this way gets -1 with errno EBUSY. The holder may rename or remove it. Child
// processes do not inherit it. -1 with errno set when it cannot be opened.
int CreateHeld(const std::string& path);

// Opens `path` for appending, creating it when it does not exist: every write lands at the end
// of the file as it is then, also beside another process that appends to it. Child processes
// do not inherit it. A file descriptor, or -1 with errno set.
int OpenAppend(const std::string& path);

// Whether this process may write to the file `path`; false with errno set when it may not.
bool Writable(const std::string& path);

// Writes all `length` bytes at `data` to the descriptor, going on after an interrupted write;
// false with errno set when it cannot (EIO when the system took no byte without saying why).
bool WriteAll(int fd, const void* data, std::size_t length);

// Closes the descriptor.
void Close(int fd);

// Removes the file `path`; false with errno set when it cannot.
bool Remove(const std::string& path);

// Writes what the descriptor holds through to the disk; false with errno set when it cannot.
bool Sync(int fd);

// Renames `from` to `to`, replacing a file at `to` in one step; false with errno set when it
// cannot.
bool Replace(const std::string& from, const std::string& to);

}  // namespace plat::file
