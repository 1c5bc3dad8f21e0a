// A simulated device driven directly: each message goes in from a buffer of its exact size, and
// the answers it caused come back as hexadecimal text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "protocol/messages.h"
#include "sim/device.h"
#include "sim/profile.h"

// Feeds hand-built messages straight into a simulated device, with no MIDI port between. The
// profile text is parsed into the device's settings, the static builders encode requests, and Send
// passes one in and returns what the device's sender callback collected. Expected status replies
// are built as text in the same form, so tests compare strings.
inline sim::Profile ProfileOf(const std::string& text) {
  std::string error;
  auto p = sim::ParseProfile(text, &error);
  EXPECT_TRUE(p.has_value()) << text << ": " << error;
  // A malformed profile fails the test but does not stop it: the device then runs with the default
  // profile.
  return p.value_or(sim::Profile{});
}

// StatusHex(0x0B) gives "F0 52 00 6E 00 0B F7"; capitals and single spaces must match ToHex.
inline std::string StatusHex(int status, int model = 0x6E) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "F0 52 00 %02X 00 %02X F7", model, status);
  return buf;
}

class DirectSim {
 public:
  explicit DirectSim(const std::string& profile = "") : device_(ProfileOf(profile)) {
    // The callback keeps this, so the object must stay where it was constructed.
    device_.SetSender([this](const std::uint8_t* data, std::size_t length) {
      answers_.push_back(ToHex(data, length));
    });
  }

  std::vector<std::string> Send(const std::vector<std::uint8_t>& bytes) {
    // Without this, answers to earlier messages would be returned again.
    answers_.clear();
    // Exact size, so that a read past the end shows under AddressSanitizer.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    device_.Receive(exact.get(), bytes.size());
    return answers_;
  }
  std::vector<std::string> Send(const std::string& hex) { return Send(Hex(hex)); }

  std::vector<std::uint8_t> Begin() {
    std::uint8_t b[8];
    // The builder fills b and returns the length, which ends the range copied into the vector.
    return {b, b + msg::BuildBeginUpdate(b, 0x6E)};
  }
  std::vector<std::uint8_t> End() {
    std::uint8_t b[8];
    return {b, b + msg::BuildEndUpdate(b, 0x6E)};
  }
  static std::vector<std::uint8_t> Erase(std::uint32_t address, std::uint32_t count) {
    std::uint8_t b[msg::kEraseFlashLength];
    return {b, b + msg::BuildEraseFlash(b, 0x6E, address, count)};
  }
  static std::vector<std::uint8_t> Write(std::uint32_t address,
                                         const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> b(msg::WriteBlockLength(static_cast<std::uint32_t>(data.size())));
    msg::BuildWriteBlock(b.data(), 0x6E, address, data.data(),
                         static_cast<std::uint32_t>(data.size()));
    return b;
  }
  static std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t count) {
    std::uint8_t b[msg::kReadMemoryLength];
    return {b, b + msg::BuildReadMemory(b, 0x6E, address, count)};
  }

  sim::Device& device() { return device_; }

 private:
  sim::Device device_;
  std::vector<std::string> answers_;
};
