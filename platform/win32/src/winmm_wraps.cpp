// winmm's MIDI and timer services with the in-process virtual devices after the system's own:
// device ids below the system's count and handles that winmm gave out go to winmm.dll, the
// rest to the virtual devices' services (midi_api.h). The program's calls reach these through
// the linker's --wrap (platform.cmake); winmm itself is __real_*. Every call is counted and can
// be made to fail for tests, and the system's devices are traced like the virtual ones.
#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "midi_api.h"
#include "midi_backend.h"
#include "miditrace_write.h"
#include "probe.h"

extern "C" {
UINT WINAPI __real_midiInGetNumDevs();
MMRESULT WINAPI __real_midiInGetDevCapsA(UINT_PTR, LPMIDIINCAPSA, UINT);
MMRESULT WINAPI __real_midiInOpen(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD);
MMRESULT WINAPI __real_midiInClose(HMIDIIN);
MMRESULT WINAPI __real_midiInStart(HMIDIIN);
MMRESULT WINAPI __real_midiInStop(HMIDIIN);
MMRESULT WINAPI __real_midiInReset(HMIDIIN);
MMRESULT WINAPI __real_midiInPrepareHeader(HMIDIIN, LPMIDIHDR, UINT);
MMRESULT WINAPI __real_midiInUnprepareHeader(HMIDIIN, LPMIDIHDR, UINT);
MMRESULT WINAPI __real_midiInAddBuffer(HMIDIIN, LPMIDIHDR, UINT);
UINT WINAPI __real_midiOutGetNumDevs();
MMRESULT WINAPI __real_midiOutGetDevCapsA(UINT_PTR, LPMIDIOUTCAPSA, UINT);
MMRESULT WINAPI __real_midiOutOpen(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD);
MMRESULT WINAPI __real_midiOutClose(HMIDIOUT);
MMRESULT WINAPI __real_midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR, UINT);
MMRESULT WINAPI __real_midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR, UINT);
MMRESULT WINAPI __real_midiOutLongMsg(HMIDIOUT, LPMIDIHDR, UINT);
MMRESULT WINAPI __real_midiOutReset(HMIDIOUT);
MMRESULT WINAPI __real_timeGetDevCaps(LPTIMECAPS, UINT);
MMRESULT WINAPI __real_timeBeginPeriod(UINT);
MMRESULT WINAPI __real_timeEndPeriod(UINT);
MMRESULT WINAPI __real_timeSetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);
MMRESULT WINAPI __real_timeKillEvent(UINT);
}

namespace api = plat::midi::api;
using plat::probe::Call;
using plat::probe::Enter;

namespace {

// The caller's callback of a system input device, which the trace passes on to.
struct InCallback {
  DWORD_PTR proc;
  DWORD_PTR instance;
};

std::mutex g_callbacksLock;
std::map<HMIDIIN, InCallback*> g_callbacks;

void CALLBACK TracedInput(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                          DWORD_PTR param2) {
  auto* caller = reinterpret_cast<InCallback*>(instance);
  if (message == MIM_LONGDATA) {
    const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
    if (header != nullptr && header->dwBytesRecorded != 0) {
      plat::trace::Message(plat::trace::Direction::kIn,
                           reinterpret_cast<const std::uint8_t*>(header->lpData),
                           header->dwBytesRecorded);
    }
  } else if (message == MIM_DATA) {
    std::uint8_t bytes[3] = {static_cast<std::uint8_t>(param1),
                             static_cast<std::uint8_t>(param1 >> 8),
                             static_cast<std::uint8_t>(param1 >> 16)};
    const std::size_t length = bytes[0] >= 0xF0 ? 1 : (bytes[0] & 0xE0) == 0xC0 ? 2 : 3;
    plat::trace::Message(plat::trace::Direction::kIn, bytes, length);
  }
  if (caller->proc != 0) {
    reinterpret_cast<plat::midi::InProc>(caller->proc)(handle, message, caller->instance, param1,
                                                       param2);
  }
}

// The timers started here and not yet killed: winmm's answer to an unknown id differs between
// systems, and a documented one is what the program expects.
std::mutex g_timersLock;
std::set<UINT> g_timers;

// How many of a list's first ids are winmm's own: none while they are hidden, and every id then
// goes to the virtual devices (the MIDI mapper's too, which would reach a system device).
UINT SystemIns() { return plat::midi::SystemDevicesHidden() ? 0 : __real_midiInGetNumDevs(); }
UINT SystemOuts() { return plat::midi::SystemDevicesHidden() ? 0 : __real_midiOutGetNumDevs(); }

}  // namespace

// The system's devices by name, first in each list so that a virtual device with the same name
// gets " (2)". They are opened through winmm, never through these entries.
std::vector<plat::midi::DeviceEntry> plat::midi::SystemDevices(bool input, bool) {
  std::vector<DeviceEntry> list;
  const UINT count = input ? __real_midiInGetNumDevs() : __real_midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    DeviceEntry entry;
    if (input) {
      MIDIINCAPSA caps{};
      if (__real_midiInGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR) {
        entry.name = caps.szPname;
      }
    } else {
      MIDIOUTCAPSA caps{};
      if (__real_midiOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR) {
        entry.name = caps.szPname;
      }
    }
    entry.openIn = [](InProc, DWORD_PTR, std::shared_ptr<InPort>&) { return MMSYSERR_ERROR; };
    entry.openOut = [](std::shared_ptr<OutPort>&) { return MMSYSERR_ERROR; };
    list.push_back(std::move(entry));
  }
  return list;
}

extern "C" {

// ---- input ----------------------------------------------------------------------------------

UINT WINAPI __wrap_midiInGetNumDevs() { return api::InGetNumDevs(); }

MMRESULT WINAPI __wrap_midiInGetDevCapsA(UINT_PTR id, LPMIDIINCAPSA caps, UINT size) {
  if (id >= SystemIns()) return api::InGetDevCaps(id, caps, size);
  if (MMRESULT fault = Enter(Call::kMidiInGetDevCaps)) return fault;
  return __real_midiInGetDevCapsA(id, caps, size);
}

MMRESULT WINAPI __wrap_midiInOpen(LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                                  DWORD flags) {
  if (id >= SystemIns()) return api::InOpen(handle, id, callback, instance, flags);
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (MMRESULT fault = Enter(Call::kMidiInOpen)) return fault;
  if (flags != CALLBACK_FUNCTION) return __real_midiInOpen(handle, id, callback, instance, flags);
  auto* caller = new InCallback{callback, instance};
  const MMRESULT result = __real_midiInOpen(handle, id, reinterpret_cast<DWORD_PTR>(&TracedInput),
                                            reinterpret_cast<DWORD_PTR>(caller), flags);
  if (result != MMSYSERR_NOERROR) {
    delete caller;
    return result;
  }
  std::lock_guard lock(g_callbacksLock);
  g_callbacks[*handle] = caller;
  return result;
}

MMRESULT WINAPI __wrap_midiInClose(HMIDIIN handle) {
  if (api::OwnsIn(handle)) return api::InClose(handle);
  if (MMRESULT fault = Enter(Call::kMidiInClose)) return fault;
  const MMRESULT result = __real_midiInClose(handle);
  if (result == MMSYSERR_NOERROR) {
    std::lock_guard lock(g_callbacksLock);
    auto it = g_callbacks.find(handle);
    if (it != g_callbacks.end()) {
      delete it->second;
      g_callbacks.erase(it);
    }
  }
  return result;
}

// A handle of ours goes to the virtual devices; winmm's is counted, may fail for a test, and goes
// to winmm.
extern "C++" {
static bool Ours(HMIDIIN handle) { return api::OwnsIn(handle); }
static bool Ours(HMIDIOUT handle) { return api::OwnsOut(handle); }
}
#define Q8_ROUTE(name, call, ...)                       \
  if (Ours(handle)) return api::name(__VA_ARGS__);      \
  if (MMRESULT fault = Enter(Call::call)) return fault; \
  return __real_midi##name(__VA_ARGS__)

MMRESULT WINAPI __wrap_midiInStart(HMIDIIN handle) { Q8_ROUTE(InStart, kMidiInStart, handle); }
MMRESULT WINAPI __wrap_midiInStop(HMIDIIN handle) { Q8_ROUTE(InStop, kMidiInStop, handle); }
MMRESULT WINAPI __wrap_midiInReset(HMIDIIN handle) { Q8_ROUTE(InReset, kMidiInReset, handle); }
MMRESULT WINAPI __wrap_midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  Q8_ROUTE(InPrepareHeader, kMidiInPrepareHeader, handle, header, size);
}
MMRESULT WINAPI __wrap_midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  Q8_ROUTE(InUnprepareHeader, kMidiInUnprepareHeader, handle, header, size);
}
MMRESULT WINAPI __wrap_midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  Q8_ROUTE(InAddBuffer, kMidiInAddBuffer, handle, header, size);
}

// ---- output ---------------------------------------------------------------------------------

UINT WINAPI __wrap_midiOutGetNumDevs() { return api::OutGetNumDevs(); }

MMRESULT WINAPI __wrap_midiOutGetDevCapsA(UINT_PTR id, LPMIDIOUTCAPSA caps, UINT size) {
  if (plat::midi::SystemDevicesHidden() || (id != MIDI_MAPPER && id >= SystemOuts())) {
    return api::OutGetDevCaps(id, caps, size);
  }
  if (MMRESULT fault = Enter(Call::kMidiOutGetDevCaps)) return fault;
  return __real_midiOutGetDevCapsA(id, caps, size);
}

MMRESULT WINAPI __wrap_midiOutOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback,
                                   DWORD_PTR instance, DWORD flags) {
  if (plat::midi::SystemDevicesHidden() || (id != MIDI_MAPPER && id >= SystemOuts())) {
    return api::OutOpen(handle, id, callback, instance, flags);
  }
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  if (MMRESULT fault = Enter(Call::kMidiOutOpen)) return fault;
  return __real_midiOutOpen(handle, id, callback, instance, flags);
}

MMRESULT WINAPI __wrap_midiOutClose(HMIDIOUT handle) { Q8_ROUTE(OutClose, kMidiOutClose, handle); }
MMRESULT WINAPI __wrap_midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  Q8_ROUTE(OutPrepareHeader, kMidiOutPrepareHeader, handle, header, size);
}
MMRESULT WINAPI __wrap_midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  Q8_ROUTE(OutUnprepareHeader, kMidiOutUnprepareHeader, handle, header, size);
}
MMRESULT WINAPI __wrap_midiOutReset(HMIDIOUT handle) { Q8_ROUTE(OutReset, kMidiOutReset, handle); }

MMRESULT WINAPI __wrap_midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  if (api::OwnsOut(handle)) return api::OutLongMsg(handle, header, size);
  if (MMRESULT fault = Enter(Call::kMidiOutLongMsg)) return fault;
  const MMRESULT result = __real_midiOutLongMsg(handle, header, size);
  if (result == MMSYSERR_NOERROR) {
    plat::trace::Message(plat::trace::Direction::kOut,
                         reinterpret_cast<const std::uint8_t*>(header->lpData),
                         header->dwBufferLength);
  }
  return result;
}

// ---- multimedia timer -----------------------------------------------------------------------

MMRESULT WINAPI __wrap_timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (MMRESULT fault = Enter(Call::kTimeGetDevCaps)) return fault;
  return __real_timeGetDevCaps(caps, size);
}

MMRESULT WINAPI __wrap_timeBeginPeriod(UINT period) {
  if (MMRESULT fault = Enter(Call::kTimeBeginPeriod)) return fault;
  const MMRESULT result = __real_timeBeginPeriod(period);
  if (result == TIMERR_NOERROR) plat::probe::TimerPeriodBegun();
  return result;
}

MMRESULT WINAPI __wrap_timeEndPeriod(UINT period) {
  if (MMRESULT fault = Enter(Call::kTimeEndPeriod)) return fault;
  const MMRESULT result = __real_timeEndPeriod(period);
  if (result == TIMERR_NOERROR) plat::probe::TimerPeriodEnded();
  return result;
}

MMRESULT WINAPI __wrap_timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback,
                                    DWORD_PTR user, UINT flags) {
  if (Enter(Call::kTimeSetEvent) != MMSYSERR_NOERROR) return 0;
  // A timer without a function would call address zero: refused, as on Linux.
  if (callback == nullptr) return 0;
  const UINT id = __real_timeSetEvent(delay, resolution, callback, user, flags);
  if (id != 0) {
    std::lock_guard lock(g_timersLock);
    g_timers.insert(id);
  }
  return id;
}

MMRESULT WINAPI __wrap_timeKillEvent(UINT timerId) {
  if (MMRESULT fault = Enter(Call::kTimeKillEvent)) return fault;
  {
    std::lock_guard lock(g_timersLock);
    if (g_timers.erase(timerId) == 0) return MMSYSERR_INVALPARAM;
  }
  return __real_timeKillEvent(timerId);
}

}  // extern "C"
