// Devices of the ALSA sequencer and of a running JACK server, through RtMidi. On a machine with
// neither, the lists are empty and nothing is printed: RtMidi, alsa-lib and libjack all print
// their complaints unless given handlers of their own, so each gets a silent one, and an API is
// used only once its service is known to be there.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <mutex>

#include "midi_backend.h"

namespace plat::midi {
namespace {

constexpr const char* kClientName = "q8updater";

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}
void SilentJack(const char*) {}
void SilentRtMidi(RtMidiError::Type, const std::string&, void*) {}

void SilenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&SilentAlsa);
    jack_set_error_function(&SilentJack);
    jack_set_info_function(&SilentJack);
  });
}

bool AlsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

bool JackServerRunning() {
  jack_status_t status;
  jack_client_t* client =
      jack_client_open("q8updater-probe", static_cast<jack_options_t>(JackNoStartServer), &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

std::vector<RtMidi::Api> AvailableApis() {
  SilenceLibraries();
  std::vector<RtMidi::Api> apis;
  if (AlsaSequencerPresent()) apis.push_back(RtMidi::LINUX_ALSA);
  if (JackServerRunning()) apis.push_back(RtMidi::UNIX_JACK);
  return apis;
}

template <typename Rt>
std::unique_ptr<Rt> Client(RtMidi::Api api) {
  try {
    auto client = std::make_unique<Rt>(api, kClientName);
    client->setErrorCallback(&SilentRtMidi, nullptr);
    return client;
  } catch (...) {
    return nullptr;
  }
}

// Full port names of one API, as RtMidi reports them, leaving out our own ports.
template <typename Rt>
std::vector<std::string> PortNames(RtMidi::Api api) {
  std::vector<std::string> names;
  auto client = Client<Rt>(api);
  if (!client) return names;
  try {
    const unsigned count = client->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      std::string name = client->getPortName(i);
      if (name.empty() || name.rfind(std::string(kClientName) + ":", 0) == 0) continue;
      names.push_back(name);
    }
  } catch (...) {
    names.clear();
  }
  return names;
}

// The port number that a full name has now; ports come and go between enumerations.
template <typename Rt>
bool FindPort(Rt& client, const std::string& fullName, unsigned& number) {
  const unsigned count = client.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (client.getPortName(i) == fullName) {
      number = i;
      return true;
    }
  }
  return false;
}

// Keeps an open RtMidi input and hands its messages to the port's driver thread.
struct InputLink {
  std::unique_ptr<RtMidiIn> client;
  std::weak_ptr<InPort> port;
  std::shared_ptr<DriverThread> driver;

  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    auto* link = static_cast<InputLink*>(self);
    auto port = link->port.lock();
    if (!port || message == nullptr || message->empty()) return;
    link->driver->Post([port, bytes = *message] { port->Feed(bytes.data(), bytes.size()); });
  }
  ~InputLink() {
    // Closing joins RtMidi's thread before the link goes.
    client.reset();
  }
};

// The last enumeration of each direction.
std::mutex g_listLock;
bool g_listed[2] = {false, false};
std::chrono::steady_clock::time_point g_listedAt[2];
std::vector<DeviceEntry> g_lists[2];
// Callers count devices in loops (`i < midiInGetNumDevs()`): a list younger than this is fresh.
constexpr auto kFreshFor = std::chrono::milliseconds(250);

MMRESULT OpenInput(RtMidi::Api api, const std::string& fullName, MIDIINPROC callback,
                   DWORD_PTR instance, std::shared_ptr<InPort>& port) {
  auto link = std::make_shared<InputLink>();
  link->client = Client<RtMidiIn>(api);
  if (!link->client) return MMSYSERR_NODRIVER;
  try {
    unsigned number = 0;
    if (!FindPort(*link->client, fullName, number)) return MMSYSERR_NODRIVER;
    link->driver = std::make_shared<DriverThread>();
    port = std::make_shared<InPort>(link->driver, callback, instance);
    link->port = port;
    link->client->ignoreTypes(false, true, true);  // SysEx in; clock and sensing out
    link->client->setCallback(&InputLink::OnMessage, link.get());
    link->client->openPort(number, "Input");
    if (!link->client->isPortOpen()) {
      port.reset();
      return MMSYSERR_NODRIVER;
    }
    port->SetBackend(link);
    return MMSYSERR_NOERROR;
  } catch (...) {
    port.reset();
    return MMSYSERR_NODRIVER;
  }
}

MMRESULT OpenOutput(RtMidi::Api api, const std::string& fullName, std::shared_ptr<OutPort>& port) {
  std::shared_ptr<RtMidiOut> client = Client<RtMidiOut>(api);
  if (!client) return MMSYSERR_NODRIVER;
  try {
    unsigned number = 0;
    if (!FindPort(*client, fullName, number)) return MMSYSERR_NODRIVER;
    client->openPort(number, "Output");
    if (!client->isPortOpen()) return MMSYSERR_NODRIVER;
    port = std::make_shared<OutPort>(
        std::make_shared<DriverThread>(),
        [client](const std::uint8_t* data, std::size_t length) {
          try {
            client->sendMessage(data, length);
          } catch (...) {
            // A failed send still ends: the bytes are lost, as on a pulled cable.
          }
        },
        nullptr);
    return MMSYSERR_NOERROR;
  } catch (...) {
    return MMSYSERR_NODRIVER;
  }
}

std::vector<DeviceEntry> Entries(bool input) {
  std::vector<std::pair<RtMidi::Api, std::string>> found;
  for (RtMidi::Api api : AvailableApis()) {
    for (auto& name : input ? PortNames<RtMidiIn>(api) : PortNames<RtMidiOut>(api))
      found.emplace_back(api, std::move(name));
  }
  std::vector<DeviceEntry> entries;
  for (const auto& [api, fullName] : found) {
    DeviceEntry entry;
    entry.name = PortShortName(fullName, api == RtMidi::UNIX_JACK);
    if (input) {
      // Copies by name: clang 14 cannot capture structured bindings.
      entry.openIn = [api = api, fullName = fullName](MIDIINPROC callback, DWORD_PTR instance,
                                                      std::shared_ptr<InPort>& port) {
        return OpenInput(api, fullName, callback, instance, port);
      };
    } else {
      entry.openOut = [api = api, fullName = fullName](std::shared_ptr<OutPort>& port) {
        return OpenOutput(api, fullName, port);
      };
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::string PortShortName(const std::string& fullName, bool jack) {
  std::string name = fullName;
  if (!jack) {
    // ALSA: "client:port client-number:port-number"; the numbers go first.
    const auto space = name.find_last_of(' ');
    if (space != std::string::npos) {
      const std::string tail = name.substr(space + 1);
      const auto colon = tail.find(':');
      const bool numbers = colon != std::string::npos && colon > 0 && colon + 1 < tail.size() &&
                           tail.find_first_not_of("0123456789:") == std::string::npos;
      if (numbers) name.erase(space);
    }
  }
  const auto colon = name.find(':');
  if (colon != std::string::npos && colon + 1 < name.size()) name.erase(0, colon + 1);
  return ShortName(name);
}

std::vector<DeviceEntry> RtMidiDevices(bool input, bool refresh) {
  std::lock_guard lock(g_listLock);
  const int i = input ? 0 : 1;
  const auto now = std::chrono::steady_clock::now();
  if (!g_listed[i] || (refresh && now - g_listedAt[i] >= kFreshFor)) {
    g_lists[i] = Entries(input);
    g_listed[i] = true;
    g_listedAt[i] = now;
  }
  return g_lists[i];
}

}  // namespace plat::midi
