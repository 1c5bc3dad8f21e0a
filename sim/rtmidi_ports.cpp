#include "sim/rtmidi_ports.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <unistd.h>

#include <vector>

#include "platform/src/rtmidi_jack_output.h"
#include "sim/device_thread.h"

namespace sim {

struct RtMidiPorts::Impl {
  Impl(Device& d) : device(d), thread(d) {}
  Device& device;
  DeviceThread thread;
  std::string system;
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<RtMidiOut> out;
};

namespace {

// RtMidi's JACK backend registers its ports on a null client when no server runs, so the server
// is looked for first, without starting one.
bool JackServerRuns() {
  // libjack explains a missing server on stderr; Open says it in its own words.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  jack_status_t status{};
  jack_client_t* client = jack_client_open("q8sim-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

// Without the sequencer's device RtMidi's ALSA constructors fail, and alsa-lib and RtMidi print
// why on stderr first: the device is looked for instead.
bool AlsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

void OnMessage(double /*deltaTime*/, std::vector<unsigned char>* message, void* user) {
  if (message->empty()) return;
  static_cast<RtMidiPorts::Impl*>(user)->thread.Post(message->data(), message->size());
}

void IgnoreError(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

std::unique_ptr<RtMidiPorts> RtMidiPorts::Open(Device& device, const std::string& name,
                                               std::string* error) {
  std::string reasons;
  const std::pair<RtMidi::Api, const char*> systems[] = {{RtMidi::LINUX_ALSA, "ALSA"},
                                                         {RtMidi::UNIX_JACK, "JACK"}};
  for (const auto& [api, label] : systems) {
    if (api == RtMidi::LINUX_ALSA && !AlsaSequencerPresent()) {
      reasons += " ALSA: no sequencer (/dev/snd/seq).";
      continue;
    }
    if (api == RtMidi::UNIX_JACK && !JackServerRuns()) {
      reasons += " JACK: no server running.";
      continue;
    }
    auto impl = std::make_unique<Impl>(device);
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
      impl->thread.Stop();
      continue;
    }
    impl->system = label;
    RtMidiOut* out = impl->out.get();
    device.SetSender(
        [out](const std::uint8_t* data, std::size_t length) { out->sendMessage(data, length); });
    return std::unique_ptr<RtMidiPorts>(new RtMidiPorts(std::move(impl)));
  }
  if (error) *error = "no MIDI system to open the ports on." + reasons;
  return nullptr;
}

RtMidiPorts::RtMidiPorts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RtMidiPorts::~RtMidiPorts() {
  // Destroying the input joins its thread: no message is posted after this.
  impl_->in.reset();
  impl_->thread.Stop();
  impl_->device.SetSender({});
  if (impl_->system == "JACK") plat::midi::CloseJackOutput(*impl_->out);
  impl_->out.reset();
}

const std::string& RtMidiPorts::System() const { return impl_->system; }

}  // namespace sim
