// What the platform's MIDI devices (rtmidi_backend.cpp) and the system ports that the simulator
// shows itself through (system_ports.cpp) share about RtMidi's services.
#pragma once

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace plat::midi {

// Without the sequencer's device RtMidi's ALSA constructors fail, and alsa-lib and RtMidi print
// why on stderr first: the device is looked for instead.
inline bool AlsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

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
