#include "midi_backend.h"

namespace plat::midi {
std::vector<DeviceEntry> RtMidiInputs() { return {}; }
std::vector<DeviceEntry> RtMidiOutputs() { return {}; }
}  // namespace plat::midi
