#include "sim/rtmidi_ports.h"

#include <system_ports.h>

#include "sim/device_thread.h"

namespace sim {

struct RtMidiPorts::Impl {
  Impl(Responder& d) : device(d), thread(d) {}
  Responder& device;
  DeviceThread thread;
  std::unique_ptr<plat::midi::SystemPorts> ports;
};

std::unique_ptr<RtMidiPorts> RtMidiPorts::Open(Responder& device, const std::string& name,
                                               std::string* error) {
  auto impl = std::make_unique<Impl>(device);
  DeviceThread* thread = &impl->thread;
  impl->ports = plat::midi::SystemPorts::Open(
      name, [thread](const std::uint8_t* data, std::size_t length) { thread->Post(data, length); },
      error);
  if (!impl->ports) {
    impl->thread.Stop();
    return nullptr;
  }
  plat::midi::SystemPorts* ports = impl->ports.get();
  device.SetSender(
      [ports](const std::uint8_t* data, std::size_t length) { ports->Send(data, length); });
  return std::unique_ptr<RtMidiPorts>(new RtMidiPorts(std::move(impl)));
}

RtMidiPorts::RtMidiPorts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RtMidiPorts::~RtMidiPorts() {
  // No message is posted once the input is closed; the device sends nothing once its thread has
  // stopped and its sender is gone, and only then does the output close.
  impl_->ports->CloseInput();
  impl_->thread.Stop();
  impl_->device.SetSender({});
  impl_->ports.reset();
}

const std::string& RtMidiPorts::System() const { return impl_->ports->System(); }

}  // namespace sim
