// The multimedia MIDI services over the device lists of the backends, under their own names:
// each host decides which devices reach them (midi_api.h).
#include "midi_api.h"

#include <atomicref.h>
#include <copyname.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "midi_backend.h"
#include "probe.h"

namespace plat::midi {

// The limit counts bytes, and the result may come out shorter than it. With a limit of 31 and a
// two-byte character at bytes 30 and 31, name[31] is a continuation byte, so the cut moves to 30
// and the whole character is dropped.
std::string ShortName(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

namespace {

// The system's devices first, then the virtual ones; a name already taken gets " (2)", " (3)", ...
std::vector<DeviceEntry> DeviceList(bool input, bool refresh = false) {
  std::vector<DeviceEntry> list;
  if (!SystemDevicesHidden()) list = SystemDevices(input, refresh);
  std::vector<DeviceEntry> virtuals = input ? VirtualInputs() : VirtualOutputs();
  // A device ID is a position in this list, so with three system devices the first virtual one is
  // ID 3. Reordering the entries would change which device an ID opens.
  list.insert(list.end(), std::make_move_iterator(virtuals.begin()),
              std::make_move_iterator(virtuals.end()));
  std::vector<std::string> taken;
  for (auto& entry : list) {
    // Names are shortened before they are compared, so two long names that differ only beyond the
    // limit count as duplicates and get numbered.
    const std::string base = ShortName(entry.name);
    std::string name = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n) {
      const std::string suffix = plat::CopySuffix(n);
      // The suffix takes its room from the base, not from the limit: a four-byte " (2)" leaves 27
      // of the 31 bytes. Each try starts again from the base, so suffixes do not pile up.
      name = ShortName(base, kMaxNameLength - suffix.size()) + suffix;
    }
    taken.push_back(name);
    entry.name = name;
  }
  return list;
}

// Open handles: a handle is the address of its port, valid while registered here.
std::mutex g_handlesLock;
std::map<void*, std::shared_ptr<InPort>> g_inPorts;
std::map<void*, std::shared_ptr<OutPort>> g_outPorts;

// The handle is only compared with the keys, not dereferenced, so a stale one yields null. The
// returned reference keeps the port alive after the lock is released, even if another thread
// closes it meanwhile.
std::shared_ptr<InPort> FindIn(HMIDIIN handle) {
  std::lock_guard lock(g_handlesLock);
  auto it = g_inPorts.find(handle);
  return it == g_inPorts.end() ? nullptr : it->second;
}

std::shared_ptr<OutPort> FindOut(HMIDIOUT handle) {
  std::lock_guard lock(g_handlesLock);
  auto it = g_outPorts.find(handle);
  return it == g_outPorts.end() ? nullptr : it->second;
}

bool HeaderUsable(const MIDIHDR* header, UINT size) {
  return header != nullptr && size >= sizeof(MIDIHDR) && header->lpData != nullptr;
}

template <typename Caps>
MMRESULT FillCaps(bool input, UINT_PTR deviceId, Caps* caps, UINT size) {
  if (caps == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  const auto list = DeviceList(input);
  if (deviceId >= list.size()) return MMSYSERR_BADDEVICEID;
  Caps full{};
  full.wMid = 0xFFFF;  // no registered manufacturer
  full.wPid = 0xFFFF;
  full.vDriverVersion = 0x0100;
  // At most 31 bytes are copied into the zeroed structure, so the name stays terminated.
  std::strncpy(full.szPname, list[deviceId].name.c_str(), MAXPNAMELEN - 1);
  // The input structure lacks these two members, so the branch must be discarded at compile time.
  // The mask sets one bit for each of the 16 channels.
  if constexpr (std::is_same_v<Caps, MIDIOUTCAPSA>) {
    full.wTechnology = 1;  // a MIDI hardware port
    full.wChannelMask = 0xFFFF;
  }
  // A shorter structure gets the part that fits, as the multimedia services do.
  std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
  return MMSYSERR_NOERROR;
}

using plat::probe::Call;
using plat::probe::Enter;

}  // namespace
}  // namespace plat::midi

// The load is atomic because the driver thread changes these flags through SetHeaderFlags while
// the program polls them.
DWORD MidiHeaderFlags(const MIDIHDR* header) { return plat::atomic::Load(header->dwFlags); }

namespace plat::midi::api {

bool OwnsIn(HMIDIIN handle) { return FindIn(handle) != nullptr; }
bool OwnsOut(HMIDIOUT handle) { return FindOut(handle) != nullptr; }

// ---- input
// ---------------------------------------------------------------------------------------

UINT InGetNumDevs() { return static_cast<UINT>(DeviceList(true, true).size()); }

MMRESULT InGetDevCaps(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT size) {
  // A nonzero result from Enter becomes the result of the service, and nothing further is done.
  if (MMRESULT fault = Enter(Call::kMidiInGetDevCaps)) return fault;
  return FillCaps(true, deviceId, caps, size);
}

MMRESULT InOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (MMRESULT fault = Enter(Call::kMidiInOpen)) return fault;
  // The comparison is exact, so CALLBACK_FUNCTION combined with another flag such as
  // MIDI_IO_STATUS is refused.
  if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (flags == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
  // There is no MIDI mapper for input, here as on Windows.
  auto list = DeviceList(true);
  if (deviceId >= list.size()) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<InPort> port;
  const auto proc = flags == CALLBACK_FUNCTION ? reinterpret_cast<InProc>(callback) : nullptr;
  if (MMRESULT result = list[deviceId].openIn(proc, instance, port)) return result;
  {
    // The port is registered before Opened() runs the MIM_OPEN callback, so the callback can
    // already use the handle. The lock must be released by then: Opened() waits for the driver
    // thread, and a callback calling these services would block on the same lock.
    std::lock_guard lock(g_handlesLock);
    g_inPorts[port->Handle()] = port;
  }
  *handle = port->Handle();
  port->Opened();
  return MMSYSERR_NOERROR;
}

MMRESULT InClose(HMIDIIN handle) {
  if (MMRESULT fault = Enter(Call::kMidiInClose)) return fault;
  auto port = FindIn(handle);
  if (!port) return MMSYSERR_INVALHANDLE;
  // A port with buffers still queued refuses to close and stays registered, so the program can
  // reset it and try again. MIM_CLOSE is delivered inside this call, while the handle is still
  // valid and the lock is free.
  if (MMRESULT result = port->Close()) return result;
  std::lock_guard lock(g_handlesLock);
  g_inPorts.erase(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT InStart(HMIDIIN handle) {
  if (MMRESULT fault = Enter(Call::kMidiInStart)) return fault;
  auto port = FindIn(handle);
  return port ? port->Start() : MMSYSERR_INVALHANDLE;
}

// Stopping leaves the added buffers queued; InReset is what hands them back, which InClose
// requires.
MMRESULT InStop(HMIDIIN handle) {
  if (MMRESULT fault = Enter(Call::kMidiInStop)) return fault;
  auto port = FindIn(handle);
  return port ? port->Stop() : MMSYSERR_INVALHANDLE;
}

MMRESULT InReset(HMIDIIN handle) {
  if (MMRESULT fault = Enter(Call::kMidiInReset)) return fault;
  auto port = FindIn(handle);
  return port ? port->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT InPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiInPrepareHeader)) return fault;
  if (!FindIn(handle)) return MMSYSERR_INVALHANDLE;
  if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
  SetHeaderFlags(header, MHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT InUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiInUnprepareHeader)) return fault;
  if (!FindIn(handle)) return MMSYSERR_INVALHANDLE;
  if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
  // A queued header is still referenced by the port, so the program must get it back before
  // releasing it.
  if ((MidiHeaderFlags(header) & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  SetHeaderFlags(header, 0, MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT InAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiInAddBuffer)) return fault;
  auto port = FindIn(handle);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
  // The port itself refuses a header that is unprepared, already queued or of zero length.
  return port->AddBuffer(header);
}

// ---- output
// --------------------------------------------------------------------------------------

UINT OutGetNumDevs() { return static_cast<UINT>(DeviceList(false, true).size()); }

MMRESULT OutGetDevCaps(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiOutGetDevCaps)) return fault;
  return FillCaps(false, deviceId, caps, size);
}

MMRESULT OutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR, DWORD_PTR, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (MMRESULT fault = Enter(Call::kMidiOutOpen)) return fault;
  // Output has no callback, so the program learns that a buffer is finished from MHDR_DONE in its
  // header.
  if (flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  // Linux has no MIDI mapper: no device stands behind it.
  if (deviceId == MIDI_MAPPER) return MIDIERR_NODEVICE;
  auto list = DeviceList(false);
  if (deviceId >= list.size()) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<OutPort> port;
  if (MMRESULT result = list[deviceId].openOut(port)) return result;
  // Unlike in InOpen, the lock may be held to the end, since no callback follows.
  std::lock_guard lock(g_handlesLock);
  g_outPorts[port->Handle()] = port;
  *handle = port->Handle();
  return MMSYSERR_NOERROR;
}

MMRESULT OutClose(HMIDIOUT handle) {
  if (MMRESULT fault = Enter(Call::kMidiOutClose)) return fault;
  auto port = FindOut(handle);
  if (!port) return MMSYSERR_INVALHANDLE;
  // Buffers waiting or being sent make this fail with MIDIERR_STILLPLAYING, and the handle stays
  // registered.
  if (MMRESULT result = port->Close()) return result;
  std::lock_guard lock(g_handlesLock);
  g_outPorts.erase(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT OutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiOutPrepareHeader)) return fault;
  if (!FindOut(handle)) return MMSYSERR_INVALHANDLE;
  // An empty buffer is refused already here, whereas input accepts it until InAddBuffer.
  if (!HeaderUsable(header, size) || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  SetHeaderFlags(header, MHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT OutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiOutUnprepareHeader)) return fault;
  if (!FindOut(handle)) return MMSYSERR_INVALHANDLE;
  if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
  if ((MidiHeaderFlags(header) & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  SetHeaderFlags(header, 0, MHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT OutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (MMRESULT fault = Enter(Call::kMidiOutLongMsg)) return fault;
  auto port = FindOut(handle);
  if (!port) return MMSYSERR_INVALHANDLE;
  if (!HeaderUsable(header, size)) return MMSYSERR_INVALPARAM;
  // This only queues the header; the driver thread sends all dwBufferLength bytes later. Header
  // and data must stay untouched until MHDR_DONE is set.
  return port->LongMsg(header);
}

MMRESULT OutReset(HMIDIOUT handle) {
  if (MMRESULT fault = Enter(Call::kMidiOutReset)) return fault;
  auto port = FindOut(handle);
  // Waiting buffers are marked done without being sent. The one being sent is waited for, except
  // when the call comes from the driver thread, which would wait for itself.
  return port ? port->Reset() : MMSYSERR_INVALHANDLE;
}

}  // namespace plat::midi::api
