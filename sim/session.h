// The built-in simulated device of a program run with --simulate: built from a fault profile,
// its flash taken from a file an earlier run left and written back at the end, its message log
// written as it works, and the program's waits divided by a time scale. With --sim-replay a
// trace played back (sim/replay.h) stands in its place, with the same log and time scale.
#pragma once

#include <vmidi.h>

#include <memory>
#include <string>

#include "sim/device.h"
#include "sim/replay.h"
#include "sim/virtual_ports.h"

namespace sim {

struct SessionOptions {
  std::string profile;
  std::string replayFile;  // a trace to play back in place of the simulated device; empty: none
  std::string logFile;     // empty: no log
  std::string flashFile;   // empty: the flash is neither loaded nor saved
  std::string portName;    // empty: the name that Attach's source gives
  double timeScale = 1.0;
};

class Session {
 public:
  // The device, or null with *error saying which option is wrong (a usage error).
  static std::unique_ptr<Session> Create(const SessionOptions& options, std::string* error);
  ~Session();

  // The device appears in the program's MIDI device lists under the name `name` gives when the
  // lists are read, or under the options' port name when they give one, and the lists hold it
  // alone from now on: no device of the system is listed or reached.
  void Attach(plat::vmidi::NameSource name);
  // The device leaves the lists, its log ends and its flash is written; false with *error when
  // a file cannot be written.
  bool Finish(std::string* error);

  // The replay's report of the message that ended it (see Replay::Mismatch); empty when none
  // came, or when no trace is played back.
  std::string ReplayMismatch() const;

 private:
  explicit Session(const SessionOptions& options);
  Responder& Attached();
  MessageLog& Log();

  SessionOptions options_;
  std::unique_ptr<Device> device_;  // or
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<VirtualPorts> ports_;
};

}  // namespace sim
