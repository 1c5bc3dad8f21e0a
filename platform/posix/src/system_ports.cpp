#include <jack/jack.h>
#include <system_ports.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jack_midi_port.h"
#include "rtmidi_services.h"

namespace plat::midi {

struct SystemPorts::Impl {
  Receiver receive;
  std::string system;
  // ALSA: through RtMidi.
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<RtMidiOut> out;
  // JACK: ports of our own, since RtMidi's unregister their port while their client is active.
  std::unique_ptr<JackMidiPort> jackIn;
  std::unique_ptr<JackMidiPort> jackOut;
};

bool JackServerRuns() {
  // libjack explains a missing server on stderr; the callers say it in their own words.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  // libjack's socket for a client's notifications is named after the client alone, not after
  // the server: two processes opening clients of one name at the same moment, on any server of
  // the machine, take each other's socket and one open fails. The process id keeps the name
  // ours.
  const std::string name = "q8-probe-" + std::to_string(::getpid());
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

namespace {

void OnMessage(double /*deltaTime*/, std::vector<unsigned char>* message, void* user) {
  if (message->empty()) return;
  static_cast<SystemPorts::Impl*>(user)->receive(message->data(), message->size());
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

std::unique_ptr<SystemPorts> SystemPorts::Open(const std::string& name, Receiver receive,
                                               std::string* error) {
  std::string reasons;
  const std::pair<RtMidi::Api, const char*> systems[] = {{RtMidi::LINUX_ALSA, "ALSA"},
                                                         {RtMidi::UNIX_JACK, "JACK"}};
  for (const auto& [api, label] : systems) {
    if (api == RtMidi::LINUX_ALSA && !AlsaSequencerPresent()) {
      reasons += " ALSA: no sequencer (/dev/snd/seq).";
      continue;
    }
    // The server is looked for first, without starting one: that also silences libjack, which
    // would explain a missing server on stderr.
    if (api == RtMidi::UNIX_JACK && !JackServerRuns()) {
      reasons += " JACK: no server running.";
      continue;
    }
    auto impl = std::make_unique<Impl>();
    impl->receive = receive;
    if (api == RtMidi::UNIX_JACK) {
      // Two clients of the same name, as other programs list them: JACK names the second one
      // apart.
      Impl* ports = impl.get();
      std::string why;
      impl->jackIn = JackMidiPort::OpenInput(
          name, name, "",
          [ports](const std::uint8_t* data, std::size_t length) { ports->receive(data, length); },
          &why);
      if (impl->jackIn) impl->jackOut = JackMidiPort::OpenOutput(name, name, "", &why);
      if (!impl->jackOut) {
        reasons += std::string(" ") + label + ": " + why + ".";
        continue;
      }
      impl->system = label;
      return std::unique_ptr<SystemPorts>(new SystemPorts(std::move(impl)));
    }
    try {
      impl->in = std::make_unique<RtMidiIn>(api, name, 1024);
      impl->out = std::make_unique<RtMidiOut>(api, name);
      if (impl->in->getCurrentApi() != api || impl->out->getCurrentApi() != api)
        throw RtMidiError("not compiled in", RtMidiError::INVALID_DEVICE);
      impl->in->ignoreTypes(false, true, true);  // SysEx wanted; timing and sensing are not
      impl->in->setCallback(&OnMessage, impl.get());
      impl->in->openVirtualPort(name);
      impl->out->openVirtualPort(name);
      // From here on, a failing send is the connected program's business, not a reason to stop.
      impl->out->setErrorCallback(&IgnoreError, nullptr);
    } catch (const RtMidiError& e) {
      reasons += std::string(" ") + label + ": " + e.getMessage();
      continue;
    }
    impl->system = label;
    return std::unique_ptr<SystemPorts>(new SystemPorts(std::move(impl)));
  }
  if (error) *error = "no MIDI system to open the ports on." + reasons;
  return nullptr;
}

SystemPorts::SystemPorts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SystemPorts::~SystemPorts() {
  CloseInput();
  impl_->out.reset();
  impl_->jackOut.reset();
}

void SystemPorts::Send(const std::uint8_t* data, std::size_t length) {
  if (impl_->jackOut)
    impl_->jackOut->Send(data, length);
  else
    impl_->out->sendMessage(data, length);
}

void SystemPorts::CloseInput() {
  // Destroying the input joins its thread: no message is handed on after this.
  impl_->in.reset();
  impl_->jackIn.reset();
}

const std::string& SystemPorts::System() const { return impl_->system; }

}  // namespace plat::midi
