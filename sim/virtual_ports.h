// Attaches a simulated device to the program's MIDI device lists inside the same process, as an
// input and an output device of the given name.
#pragma once

#include <vmidi.h>

#include <memory>
#include <string>

#include "sim/device.h"
#include "sim/device_thread.h"

namespace sim {

class VirtualPorts {
 public:
  VirtualPorts(Device& device, const std::string& name);
  ~VirtualPorts();  // the device leaves the lists and stops answering
  VirtualPorts(const VirtualPorts&) = delete;
  VirtualPorts& operator=(const VirtualPorts&) = delete;

  plat::vmidi::Device& Port() { return *port_; }
  // Waits until every message received so far has been answered.
  void Drain() { thread_.Drain(); }

 private:
  Device& device_;
  DeviceThread thread_;
  std::shared_ptr<plat::vmidi::Device> port_;
};

}  // namespace sim
