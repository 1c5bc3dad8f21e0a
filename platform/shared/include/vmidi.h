// In-process virtual MIDI devices: a device attached here appears, under its name, in both the
// input and the output device lists of the multimedia MIDI services, after the RtMidi devices.
// The simulator and the tests use it; the product code never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::vmidi {

// Called on a driver thread with each complete message that the program sent to the device.
using Receiver = std::function<void(const std::uint8_t* data, std::size_t length)>;

class Device {
 public:
  virtual ~Device() = default;
  // Delivers bytes to the program's input device (as if they arrived on the cable): SysEx is
  // handed to the program's buffers as the input port's rules say. Returns false once detached.
  virtual bool Send(const std::uint8_t* data, std::size_t length) = 0;
  // The device vanishes: open handles on it fail from now on, and it leaves the device lists.
  virtual void Detach() = 0;
  // While stalled, the program's sends to this device never complete (MHDR_DONE stays clear).
  virtual void SetStalled(bool stalled) = 0;
  virtual std::string Name() const = 0;
};

// From now on the device lists hold the devices attached here alone: the system's own devices (a
// device on the cable, another program's ports, a JACK server's) are neither listed nor opened,
// whatever their names. A program that simulates its device talks to nothing else. For the rest
// of the process.
void HideSystemDevices();

// Gives the device's name each time the device lists are read; called on any thread.
using NameSource = std::function<std::string()>;

// Adds a device named `name`. The receiver runs on a driver thread, never concurrently with
// itself. Destroying the last reference detaches the device.
std::shared_ptr<Device> Attach(const std::string& name, Receiver receiver);
// The same, for a device whose name is known only once the lists are read: a program's
// simulated device takes the name that the program's instance slot looks for.
std::shared_ptr<Device> Attach(NameSource name, Receiver receiver);

}  // namespace plat::vmidi
