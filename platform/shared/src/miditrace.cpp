#include <hostfile.h>
#include <miditrace.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "miditrace_write.h"
#include "scaled_clock.h"

namespace plat::trace {

namespace detail {
std::atomic<bool> g_active{false};
}  // namespace detail

namespace {
// The file and the clock; the lock also keeps the lines whole and in the order of their stamps.
std::mutex g_lock;
std::FILE* g_file = nullptr;
std::string g_path;
int g_error = 0;  // errno of the first line that could not be written, or 0
// The program's own clock at Start: real time times the time scale, as its waits count it.
std::uint64_t g_start = 0;

// True when every line reached the file.
bool CloseLocked() {
  detail::g_active.store(false);
  if (g_file == nullptr) return true;
  if (std::fclose(g_file) != 0 && g_error == 0) g_error = errno != 0 ? errno : EIO;
  g_file = nullptr;
  return g_error == 0;
}
}  // namespace

bool Start(const std::string& path, std::string* error) {
  std::lock_guard lock(g_lock);
  CloseLocked();
  // Not inherited: a program started from here must not keep the trace open.
  g_file = plat::file::CreateTruncated(path);
  if (g_file == nullptr) {
    if (error) *error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return false;
  }
  g_path = path;
  g_error = 0;
  g_start = plat::detail::ScaledMilliseconds();
  detail::g_active.store(true);
  return true;
}

bool Stop(std::string* error) {
  std::lock_guard lock(g_lock);
  if (CloseLocked()) return true;
  if (error) *error = "cannot write the trace file " + g_path + ": " + std::strerror(g_error);
  g_error = 0;
  return false;
}

void detail::Write(Direction direction, const std::uint8_t* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(length * 3, ' ');
  for (std::size_t i = 0; i < length; ++i) {
    hex[i * 3 + 1] = kDigits[data[i] >> 4];
    hex[i * 3 + 2] = kDigits[data[i] & 0x0F];
  }
  std::lock_guard lock(g_lock);
  if (g_file == nullptr) return;  // stopped since the caller looked
  const std::uint64_t elapsed = plat::detail::ScaledMilliseconds() - g_start;
  // A trace that cannot be written (disk full) must not disturb the update: the first error is
  // kept for Stop to report.
  const bool written = std::fprintf(g_file, "%llu %s%s\n", static_cast<unsigned long long>(elapsed),
                                    direction == Direction::kOut ? "out" : "in", hex.c_str()) >= 0;
  if ((std::fflush(g_file) != 0 || !written) && g_error == 0) g_error = errno != 0 ? errno : EIO;
}

}  // namespace plat::trace
