// Attaches a simulated device (or a trace played back) to the program's MIDI device lists inside
// the same process, as an input and an output device of the given name.
#pragma once

#include <vmidi.h>

#include <memory>
#include <string>

#include "sim/device_thread.h"
#include "sim/responder.h"

namespace sim {

// The name the device's ports have unless told otherwise.
inline constexpr char kDefaultPortName[] = "KORU Q8";

class VirtualPorts {
 public:
  VirtualPorts(Responder& device, const std::string& name);
  VirtualPorts(Responder& device, plat::vmidi::NameSource name);
  ~VirtualPorts();  // the device leaves the lists and stops answering
  VirtualPorts(const VirtualPorts&) = delete;
  VirtualPorts& operator=(const VirtualPorts&) = delete;

  plat::vmidi::Device& Port() { return *port_; }
  // Waits until every message received so far has been answered.
  void Drain() { thread_.Drain(); }

 private:
  Responder& device_;
  DeviceThread thread_;
  std::shared_ptr<plat::vmidi::Device> port_;
};

// The name under which a program in instance slot `slot` looks for the device: "KORU Q8", then
// "KORU Q8 (2)" and so on.
std::string SlotPortName(int slot);

}  // namespace sim
