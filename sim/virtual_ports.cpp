#include "sim/virtual_ports.h"

#include <copyname.h>

namespace sim {

VirtualPorts::VirtualPorts(Responder& device, const std::string& name)
    : VirtualPorts(device, plat::vmidi::NameSource([name] { return name; })) {}

VirtualPorts::VirtualPorts(Responder& device, plat::vmidi::NameSource name)
    : device_(device),
      thread_(device),
      port_(plat::vmidi::Attach(std::move(name),
                                [this](const std::uint8_t* data, std::size_t length) {
                                  // The program's send ends when the device has the whole message,
                                  // as over a real link: on a slow one, its wait for the answer
                                  // starts only then.
                                  device_.CrossLink(length);
                                  thread_.Post(data, length);
                                })) {
  plat::vmidi::Device* port = port_.get();
  device_.SetSender(
      [port](const std::uint8_t* data, std::size_t length) { port->Send(data, length); });
}

VirtualPorts::~VirtualPorts() {
  port_->Detach();
  thread_.Stop();
  device_.SetSender({});
}

std::string SlotPortName(int slot) { return plat::CopyName(kDefaultPortName, slot); }

}  // namespace sim
