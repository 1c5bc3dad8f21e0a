// Test helper: bytes written as hexadecimal text ("F0 7E 00"), and back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// Tokens are split at whitespace, so "F0 7E 00" gives three bytes. Only the low eight bits of a
// token are kept, and one that does not start as a hexadecimal number makes std::stoul throw.
inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t length) {
  std::string out;
  // Holds a space, two digits and the terminating null.
  char buf[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& v) { return ToHex(v.data(), v.size()); }
