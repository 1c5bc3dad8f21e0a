// The backends behind the multimedia MIDI device lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "midi_port.h"

namespace plat::midi {

// One entry of a device list, before duplicate names get their " (n)" suffix.
struct DeviceEntry {
  std::string name;
  // Opens the device; on success `in`/`out` is set. The result is an MMSYSERR code.
  std::function<MMRESULT(InProc, DWORD_PTR, std::shared_ptr<InPort>&)> openIn;
  std::function<MMRESULT(std::shared_ptr<OutPort>&)> openOut;
};

// The system's own devices, which come first in each list; implemented by each host.
std::vector<DeviceEntry> SystemDevices(bool input, bool refresh);
// Whether the lists leave the system's devices out (vmidi::HideSystemDevices).
bool SystemDevicesHidden();

// The in-process virtual devices, in the order they were attached.
std::vector<DeviceEntry> VirtualInputs();
std::vector<DeviceEntry> VirtualOutputs();

// Longest device name, as the multimedia services limit it.
constexpr std::size_t kMaxNameLength = MAXPNAMELEN - 1;

// Cuts a name to kMaxNameLength bytes without splitting a UTF-8 sequence.
std::string ShortName(const std::string& name, std::size_t limit = kMaxNameLength);

}  // namespace plat::midi
