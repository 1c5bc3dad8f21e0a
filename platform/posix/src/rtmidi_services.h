// What the platform's MIDI devices (rtmidi_backend.cpp) and the system ports that the simulator
// shows itself through (system_ports.cpp) share about RtMidi's services.
#pragma once

#include <rtmidi/RtMidi.h>
#include <unistd.h>

namespace plat::midi {

// Without the sequencer's device RtMidi's ALSA constructors fail, and alsa-lib and RtMidi print
// why on stderr first: the device is looked for instead.
inline bool AlsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

}  // namespace plat::midi
