// The RtMidi devices that stand first in Linux's device lists (rtmidi_backend.cpp).
#pragma once

#include <string>
#include <vector>

#include "midi_backend.h"

namespace plat::midi {

// RtMidi devices (ALSA sequencer, JACK); empty when neither is there. Enumerating asks the
// sound servers, so the list is kept until a refresh is asked for (the device counts do;
// a list a quarter of a second old counts as fresh).
std::vector<DeviceEntry> RtMidiDevices(bool input, bool refresh);

// The name a desktop shows for an RtMidi port: the port's own name without the client's name
// (and, for ALSA, without the client and port numbers), at most kMaxNameLength bytes.
std::string PortShortName(const std::string& fullName, bool jack);

// Whether an RtMidi port (full name, "client:port...") belongs to one of this program's clients,
// in this process or another: those never appear in the device lists.
bool IsOwnPort(const std::string& fullName);

}  // namespace plat::midi
