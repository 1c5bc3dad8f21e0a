// Devices of the ALSA sequencer, through RtMidi, and of a running JACK server, through libjack
// (jack_midi_port.h). On a machine with neither, the lists are empty and nothing is printed:
// RtMidi, alsa-lib and libjack all print their complaints unless given handlers of their own, so
// each gets a silent one, and an API is used only once its service is known to be there.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "jack_midi_port.h"
#include "midi_backend.h"
#include "rtmidi_devices.h"
#include "rtmidi_services.h"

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

// One JACK client of our own per process, opened while a server runs: it lists the server's
// MIDI ports (without a client per listing) and watches the peers of our open ports, so that a
// device whose ports go away turns into failed calls instead of silence.
class JackWatch {
 public:
  static JackWatch& Get() {
    static JackWatch watch;
    return watch;
  }

  // Whether a server runs; connects to it when not connected yet or after it went away.
  bool Connected() {
    std::lock_guard lock(clientLock_);
    if (client_ != nullptr && !shutDown_) return true;
    CloseClient();
    client_ = jack_client_open(kClientName, JackNoStartServer, nullptr);
    if (client_ == nullptr) return false;
    shutDown_ = false;
    jack_set_port_registration_callback(client_, &JackWatch::OnPortRegistration, this);
    jack_set_client_registration_callback(client_, &JackWatch::OnClientRegistration, this);
    jack_on_shutdown(client_, &JackWatch::OnShutdown, this);
    if (jack_activate(client_) != 0) {
      CloseClient();
      return false;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Full names of the MIDI ports of other programs that send (`sources`) or receive.
  std::vector<std::string> PeerPorts(bool sources) {
    std::vector<std::string> names;
    std::lock_guard lock(clientLock_);
    if (client_ == nullptr || shutDown_) return names;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        sources ? JackPortIsOutput : JackPortIsInput);
    if (ports == nullptr) return names;
    for (const char** p = ports; *p != nullptr; ++p)
      if (!IsOwnPort(*p)) names.emplace_back(*p);
    jack_free(ports);
    return names;
  }

  // Makes `in` or `out` vanish once the peer port `fullName` is gone.
  void Watch(const std::string& fullName, std::weak_ptr<InPort> in, std::weak_ptr<OutPort> out) {
    {
      std::lock_guard lock(clientLock_);
      watched_.push_back({fullName, std::move(in), std::move(out)});
    }
    Changed();  // it may have gone while it was being opened
  }

 private:
  struct Watched {
    std::string fullName;
    std::weak_ptr<InPort> in;
    std::weak_ptr<OutPort> out;
  };

  JackWatch() = default;
  ~JackWatch() {
    {
      std::lock_guard lock(wakeLock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(clientLock_);
    CloseClient();
  }

  void CloseClient() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

  // JACK's own threads only leave a note and wake Run, which asks the server; they never wait
  // for a lock held across a call to the server.
  static void OnPortRegistration(jack_port_id_t, int registered, void* self) {
    if (!registered) static_cast<JackWatch*>(self)->Changed();
  }
  static void OnClientRegistration(const char*, int registered, void* self) {
    if (!registered) static_cast<JackWatch*>(self)->Changed();
  }
  static void OnShutdown(void* self) {
    auto* watch = static_cast<JackWatch*>(self);
    watch->shutDown_ = true;
    watch->Changed();
  }
  void Changed() {
    {
      std::lock_guard lock(wakeLock_);
      changed_ = true;
    }
    wake_.notify_all();
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock lock(wakeLock_);
        wake_.wait(lock, [this] { return changed_ || stopping_; });
        if (stopping_) return;
        changed_ = false;
      }
      std::vector<Watched> gone;
      {
        std::lock_guard lock(clientLock_);
        std::erase_if(watched_, [&](const Watched& w) {
          if (w.in.expired() && w.out.expired()) return true;
          const bool present = client_ != nullptr && !shutDown_ &&
                               jack_port_by_name(client_, w.fullName.c_str()) != nullptr;
          if (!present) gone.push_back(w);
          return !present;
        });
      }
      for (const Watched& w : gone) {
        if (auto in = w.in.lock()) in->Driver().Post([in] { in->Vanish(); });
        if (auto out = w.out.lock()) out->Vanish();
      }
    }
  }

  std::mutex clientLock_;  // client_ and watched_
  jack_client_t* client_ = nullptr;
  std::vector<Watched> watched_;
  std::atomic<bool> shutDown_ = false;

  std::mutex wakeLock_;  // changed_ and stopping_
  std::condition_variable wake_;
  bool changed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::vector<RtMidi::Api> AvailableApis() {
  SilenceLibraries();
  std::vector<RtMidi::Api> apis;
  if (AlsaSequencerPresent()) apis.push_back(RtMidi::LINUX_ALSA);
  if (JackWatch::Get().Connected()) apis.push_back(RtMidi::UNIX_JACK);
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
      if (name.empty() || IsOwnPort(name)) continue;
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

// Keeps an open RtMidi input (ALSA) and hands its messages to the port's driver thread.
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

// Over JACK the ports are our own (jack_midi_port.h), never RtMidi's: those unregister their
// port while their client is active.
MMRESULT OpenJackInput(const std::string& fullName, InProc callback, DWORD_PTR instance,
                       std::shared_ptr<InPort>& port) {
  auto driver = std::make_shared<DriverThread>();
  auto in = std::make_shared<InPort>(driver, callback, instance);
  std::string error;  // the device list has only its MMSYSERR code to say why
  std::shared_ptr<JackMidiPort> jack = JackMidiPort::OpenInput(
      kClientName, "Input", fullName,
      [driver, weak = std::weak_ptr<InPort>(in)](const std::uint8_t* data, std::size_t length) {
        driver->Post([weak, bytes = std::vector<std::uint8_t>(data, data + length)] {
          if (auto open = weak.lock()) open->Feed(bytes.data(), bytes.size());
        });
      },
      &error);
  if (!jack) return MMSYSERR_NODRIVER;
  in->SetBackend(std::move(jack));
  port = std::move(in);
  JackWatch::Get().Watch(fullName, port, {});
  return MMSYSERR_NOERROR;
}

MMRESULT OpenJackOutput(const std::string& fullName, std::shared_ptr<OutPort>& port) {
  std::string error;
  std::shared_ptr<JackMidiPort> jack =
      JackMidiPort::OpenOutput(kClientName, "Output", fullName, &error);
  if (!jack) return MMSYSERR_NODRIVER;
  port = std::make_shared<OutPort>(
      std::make_shared<DriverThread>(),
      [jack](const std::uint8_t* data, std::size_t length) { jack->Send(data, length); }, nullptr);
  JackWatch::Get().Watch(fullName, {}, port);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenInput(RtMidi::Api api, const std::string& fullName, InProc callback,
                   DWORD_PTR instance, std::shared_ptr<InPort>& port) {
  if (api == RtMidi::UNIX_JACK) return OpenJackInput(fullName, callback, instance, port);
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
  if (api == RtMidi::UNIX_JACK) return OpenJackOutput(fullName, port);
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
    auto names = api == RtMidi::UNIX_JACK ? JackWatch::Get().PeerPorts(input)
                 : input                  ? PortNames<RtMidiIn>(api)
                                          : PortNames<RtMidiOut>(api);
    for (auto& name : names) found.emplace_back(api, std::move(name));
  }
  std::vector<DeviceEntry> entries;
  for (const auto& [api, fullName] : found) {
    DeviceEntry entry;
    entry.name = PortShortName(fullName, api == RtMidi::UNIX_JACK);
    if (input) {
      // Copies by name: clang 14 cannot capture structured bindings.
      entry.openIn = [api = api, fullName = fullName](InProc callback, DWORD_PTR instance,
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

bool IsOwnPort(const std::string& fullName) {
  // Every client of ours is called kClientName; JACK gives the second and later ones of the same
  // name a suffix "-NN".
  const std::string own = kClientName;
  if (fullName.compare(0, own.size(), own) != 0) return false;
  std::size_t i = own.size();
  if (i < fullName.size() && fullName[i] == '-') {
    const std::size_t digits = i + 1;
    while (++i < fullName.size() && fullName[i] >= '0' && fullName[i] <= '9') {
    }
    if (i == digits) return false;
  }
  return i < fullName.size() && fullName[i] == ':';
}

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

// Linux's own devices are RtMidi's.
std::vector<DeviceEntry> SystemDevices(bool input, bool refresh) {
  return RtMidiDevices(input, refresh);
}

}  // namespace plat::midi
