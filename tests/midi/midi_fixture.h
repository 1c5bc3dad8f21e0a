// Helpers for the MIDI port tests: virtual devices by name, SysEx of any length, waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mmsystem.h"
#include "platform/include/plattest.h"
#include "platform/include/timescale.h"
#include "platform/include/vmidi.h"

namespace midi_test {

using Bytes = std::vector<std::uint8_t>;

inline UINT InIndex(const std::string& name) {
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
    MIDIINCAPSA caps{};
    if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return 0xFFFF;
}

inline UINT OutIndex(const std::string& name) {
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return 0xFFFF;
}

inline Bytes Sysex(std::size_t length, std::uint8_t seed = 1) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

using plat::test::Call;
using plat::test::CallCount;

}  // namespace midi_test
