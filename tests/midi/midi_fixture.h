// Helpers for the MIDI port tests: virtual devices by name, SysEx of any length, waiting.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <plattest.h>
#include <timescale.h>
#include <vmidi.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../platform/vmidi_fixture.h"

namespace midi_test {

// Device names, indexes and SysEx as the virtual devices' own tests make them.
using vmidi_test::Bytes;
using vmidi_test::InIndex;
using vmidi_test::OutIndex;
using vmidi_test::Sysex;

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
