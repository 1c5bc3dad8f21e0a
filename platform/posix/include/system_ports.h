// A pair of virtual MIDI ports on the machine's MIDI system (the ALSA sequencer, or else a running
// JACK server) that any MIDI program can connect to: how the device simulator shows itself to
// other programs. Linux only; the program's own ports go through the winmm calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::midi {

class SystemPorts {
 public:
  using Receiver = std::function<void(const std::uint8_t* data, std::size_t length)>;

  // Opens an input and an output port called `name` on the first MIDI system that takes them.
  // Every message that arrives goes to `receive`, on a thread of the ports' own. Returns
  // nullptr with *error saying why when no system is available or the ports cannot be made.
  static std::unique_ptr<SystemPorts> Open(const std::string& name, Receiver receive,
                                           std::string* error);
  ~SystemPorts();  // closes what is still open
  SystemPorts(const SystemPorts&) = delete;
  SystemPorts& operator=(const SystemPorts&) = delete;

  // Sends one message to whatever is connected; a failing send is the connected program's
  // business and is ignored.
  void Send(const std::uint8_t* data, std::size_t length);
  // Closes the input: once this returns, `receive` is not called again.
  void CloseInput();
  // The MIDI system in use, "ALSA" or "JACK".
  const std::string& System() const;

  struct Impl;

 private:
  explicit SystemPorts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether a JACK server answers (the one JACK_DEFAULT_SERVER names, or the default), without
// starting one and without a word on stderr. Also for programs that drive the ports as another
// MIDI program would (the transport tests, the benchmark).
bool JackServerRuns();

}  // namespace plat::midi
