// Closing an RtMidi output on JACK safely, for the platform's ports and the simulator's alike.
#pragma once

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <thread>

namespace plat::midi {

// RtMidi's JACK output frees its ring buffer right after it closes its port, while a cycle of its
// client's process thread that began just before may still be reading that buffer (a crash when
// many ports close under load). Closing the port first makes every later cycle skip the buffer;
// once this returns, the cycle in flight has long ended and the output may be deleted.
inline void CloseJackOutput(RtMidiOut& out) {
  try {
    out.closePort();
  } catch (...) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

}  // namespace plat::midi
