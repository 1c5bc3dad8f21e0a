// The port classes' bounded copy of a device name from its capabilities.
#pragma once

#include <cstddef>
#include <cstring>

// Destinations hold at least this many characters, the terminating zero included.
inline constexpr std::size_t kDeviceNameSize = 40;

// Copies the capabilities' name, which need not be terminated, into `name`; a device whose
// capabilities could not be read (`ok` false) has an empty name.
template <std::size_t N>
void CopyDeviceName(bool ok, const char (&pname)[N], char* name) {
  const std::size_t length = ok ? strnlen(pname, N) : 0;
  const std::size_t copied = length < kDeviceNameSize - 1 ? length : kDeviceNameSize - 1;
  std::memcpy(name, pname, copied);
  name[copied] = '\0';
}
