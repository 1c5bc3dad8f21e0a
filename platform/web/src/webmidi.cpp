// The browser's own MIDI devices: Web MIDI's ports. Web MIDI lives on the page's main thread,
// where midi.js holds the page's MIDIAccess and knows each port by a number of its own (its key);
// the program's threads reach it through calls to that thread. What arrives there comes back
// through the exported functions at the end, which only hand it on to a port's driver thread and
// never wait: the main thread must never block on the program.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "midi_backend.h"

namespace plat::midi {
namespace {

// How long an open waits for the page to open the port (Web MIDI's open is a promise).
constexpr auto kOpenAnswerTime = std::chrono::seconds(5);

// What the main thread's calls need of an open port, by the number the page knows it by: the
// port's driver thread, to which everything that arrives is handed, and the port itself.
struct Link {
  std::shared_ptr<DriverThread> driver;
  std::weak_ptr<InPort> in;
  std::weak_ptr<OutPort> out;
  enum class Open { kAsked, kOpened, kFailed } open = Open::kAsked;
};

// Taken by the main thread too: never held across a call to it, and only for moments.
std::mutex g_linksLock;
std::condition_variable g_opened;  // an answer to an open came
std::map<int, Link> g_links;
int g_nextLink = 1;

// Registers the link of a port being opened; returns its number.
int NewLink(Link link) {
  std::lock_guard lock(g_linksLock);
  const int id = g_nextLink++;
  g_links[id] = std::move(link);
  return id;
}

// The port went away: it vanishes as a detached device does, on its driver thread.
void Vanished(int id) {
  std::lock_guard lock(g_linksLock);
  auto it = g_links.find(id);
  if (it == g_links.end()) return;
  it->second.driver->Post([in = it->second.in, out = it->second.out] {
    if (auto port = in.lock()) port->Vanish();
    if (auto port = out.lock()) port->Vanish();
  });
}

// An open port's hold on its Web MIDI port: when the port goes (closed, or never opened), its
// link goes and the page lets go of the Web MIDI port.
class Tie {
 public:
  explicit Tie(int id) : id_(id) {}
  ~Tie() {
    {
      std::lock_guard lock(g_linksLock);
      g_links.erase(id_);
    }
    MAIN_THREAD_ASYNC_EM_ASM(
        {
          if (globalThis.Q8 && Q8.midi.unlink) Q8.midi.unlink($0);
        },
        id_);
  }
  Tie(const Tie&) = delete;
  Tie& operator=(const Tie&) = delete;

  // Hands one message to the page, which sends a copy of it; runs on the driver thread.
  void Send(const std::uint8_t* data, std::size_t length) {
    const int sent = MAIN_THREAD_EM_ASM_INT(
        { return globalThis.Q8 && Q8.midi.send($0, HEAPU8.slice($1, $1 + $2)) ? 1 : 0; }, id_, data,
        length);
    // The port went away under the send: the bytes are lost, and so is the device.
    if (!sent) Vanished(id_);
  }

  // Asks the page to open Web MIDI port `key` for this link and waits for its answer.
  bool Open(bool input, int key) {
    // The page answers through q8_midi_opened, and an input's messages and a port that goes
    // away come back through q8_midi_received and q8_midi_vanished (midi.js, Q8.midi.link).
    MAIN_THREAD_ASYNC_EM_ASM(
        {
          if (globalThis.Q8 && Q8.midi.link) {
            Q8.midi.link(Module, HEAPU8, $0, $1 != 0, $2);
          } else {
            _q8_midi_opened($0, 0);
          }
        },
        id_, input ? 1 : 0, key);
    std::unique_lock lock(g_linksLock);
    g_opened.wait_for(lock, kOpenAnswerTime, [&] {
      auto it = g_links.find(id_);
      return it == g_links.end() || it->second.open != Link::Open::kAsked;
    });
    auto it = g_links.find(id_);
    if (it == g_links.end()) return false;
    // A late answer then finds the link failed, and the page lets go of the port again.
    if (it->second.open == Link::Open::kAsked) it->second.open = Link::Open::kFailed;
    return it->second.open == Link::Open::kOpened;
  }

 private:
  const int id_;
};

MMRESULT OpenInput(int key, InProc callback, DWORD_PTR instance, std::shared_ptr<InPort>& port) {
  auto driver = std::make_shared<DriverThread>();
  auto in = std::make_shared<InPort>(driver, callback, instance);
  auto tie = std::make_shared<Tie>(NewLink({driver, in, {}}));
  if (!tie->Open(true, key)) return MMSYSERR_NODRIVER;
  in->SetBackend(std::move(tie));
  port = std::move(in);
  return MMSYSERR_NOERROR;
}

MMRESULT OpenOutput(int key, std::shared_ptr<OutPort>& port) {
  auto driver = std::make_shared<DriverThread>();
  const int id = NewLink({driver, {}, {}});
  auto tie = std::make_shared<Tie>(id);
  auto out = std::make_shared<OutPort>(
      driver, [tie](const std::uint8_t* data, std::size_t length) { tie->Send(data, length); },
      nullptr);
  {
    std::lock_guard lock(g_linksLock);
    g_links[id].out = out;
  }
  if (!tie->Open(false, key)) return MMSYSERR_NODRIVER;
  port = std::move(out);
  return MMSYSERR_NOERROR;
}

// The page's ports of one direction now, a line "KEY<tab>NAME" for each, in the browser's order
// (Q8.midi.listing).
std::vector<DeviceEntry> ReadPorts(bool input) {
  char* text = reinterpret_cast<char*>(MAIN_THREAD_EM_ASM_INT(
      {
        if (!globalThis.Q8 || !Q8.midi.listing) return 0;
        const text = Q8.midi.listing($0 != 0);
        const size = lengthBytesUTF8(text) + 1;
        const copy = _q8_midi_buffer(size);
        if (copy) stringToUTF8(text, copy, size);
        return copy;
      },
      input ? 1 : 0));
  std::vector<DeviceEntry> entries;
  if (text == nullptr) return entries;
  for (const char* line = text; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const char* tab = std::strchr(line, '\t');
    if (end == nullptr || tab == nullptr || tab > end) break;
    const int key = std::atoi(line);
    DeviceEntry entry;
    entry.name = std::string(tab + 1, end);
    if (input) {
      entry.openIn = [key](InProc callback, DWORD_PTR instance, std::shared_ptr<InPort>& port) {
        return OpenInput(key, callback, instance, port);
      };
    } else {
      entry.openOut = [key](std::shared_ptr<OutPort>& port) { return OpenOutput(key, port); };
    }
    entries.push_back(std::move(entry));
    line = end + 1;
  }
  std::free(text);
  return entries;
}

// The last reading of each direction; a refresh reads the page's ports again.
std::mutex g_listLock;
bool g_listed[2] = {false, false};
std::vector<DeviceEntry> g_lists[2];

}  // namespace

std::vector<DeviceEntry> SystemDevices(bool input, bool refresh) {
  const int i = input ? 0 : 1;
  {
    std::lock_guard lock(g_listLock);
    if (g_listed[i] && !refresh) return g_lists[i];
  }
  // Read without the lock: the call waits for the main thread.
  std::vector<DeviceEntry> entries = ReadPorts(input);
  std::lock_guard lock(g_listLock);
  g_lists[i] = entries;
  g_listed[i] = true;
  return entries;
}

}  // namespace plat::midi

using plat::midi::g_links;
using plat::midi::g_linksLock;

// A buffer for the page to copy bytes into; the function it is handed to owns it.
extern "C" EMSCRIPTEN_KEEPALIVE void* q8_midi_buffer(int length) {
  return std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1);
}

// The page's answer to an open; 0 when nobody waits for it any more (the page then lets go of
// the port again).
extern "C" EMSCRIPTEN_KEEPALIVE int q8_midi_opened(int link, int opened) {
  using Open = plat::midi::Link::Open;
  std::lock_guard lock(g_linksLock);
  auto it = g_links.find(link);
  if (it == g_links.end() || it->second.open != Open::kAsked) return 0;
  it->second.open = opened ? Open::kOpened : Open::kFailed;
  plat::midi::g_opened.notify_all();
  return opened;
}

// One message from an open input, in a buffer of q8_midi_buffer: its driver thread feeds it to
// the port.
extern "C" EMSCRIPTEN_KEEPALIVE void q8_midi_received(int link, std::uint8_t* data, int length) {
  std::shared_ptr<std::uint8_t> bytes(data, std::free);
  std::lock_guard lock(g_linksLock);
  auto it = g_links.find(link);
  if (it == g_links.end() || length <= 0) return;
  it->second.driver->Post([port = it->second.in, bytes, length] {
    if (auto in = port.lock()) in->Feed(bytes.get(), static_cast<std::size_t>(length));
  });
}

// The page saw the port go away (disconnected, or gone from the browser's list).
extern "C" EMSCRIPTEN_KEEPALIVE void q8_midi_vanished(int link) { plat::midi::Vanished(link); }
