// Attaches a simulated device (or a trace played back) to the machine's MIDI system (ALSA
// sequencer, or a running JACK server) as a virtual input and output port that any MIDI program can
// connect to, through the platform's system ports.
#pragma once

#include <memory>
#include <string>

#include "sim/responder.h"

namespace sim {

class RtMidiPorts {
 public:
  // Opens both ports called `name`. Returns nullptr with *error saying why when no MIDI system
  // is available or the ports cannot be made.
  static std::unique_ptr<RtMidiPorts> Open(Responder& device, const std::string& name,
                                           std::string* error);
  ~RtMidiPorts();  // closes the ports; the device stops answering
  RtMidiPorts(const RtMidiPorts&) = delete;
  RtMidiPorts& operator=(const RtMidiPorts&) = delete;

  // The MIDI system in use, "ALSA" or "JACK".
  const std::string& System() const;

  struct Impl;

 private:
  explicit RtMidiPorts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
