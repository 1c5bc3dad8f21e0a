// The browser's own MIDI devices: Web MIDI's ports.
#include "midi_backend.h"

std::vector<plat::midi::DeviceEntry> plat::midi::SystemDevices(bool, bool) { return {}; }
