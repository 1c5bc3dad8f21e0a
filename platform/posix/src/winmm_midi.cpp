// The multimedia MIDI services: the host's devices (SystemDevices) and the virtual ones, as one
// list.
#include <windows.h>

#include <mmsystem.h>

#include "midi_api.h"

namespace api = plat::midi::api;

// Device ids count from zero: a result of 3 means ids 0, 1 and 2. Outputs are numbered separately.
UINT midiInGetNumDevs() { return api::InGetNumDevs(); }
// The id is pointer-sized because the Windows API also takes an open handle here; it is passed on
// unnarrowed.
MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT size) {
  return api::InGetDevCaps(deviceId, caps, size);
}
// `flags` tells what `callback` is, such as a function or a window, so the two must agree.
MMRESULT midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  return api::InOpen(handle, deviceId, callback, instance, flags);
}
// By the API's contract, closing fails while input buffers are still queued; callers reset first.
MMRESULT midiInClose(HMIDIIN handle) { return api::InClose(handle); }
MMRESULT midiInStart(HMIDIIN handle) { return api::InStart(handle); }
MMRESULT midiInStop(HMIDIIN handle) { return api::InStop(handle); }
MMRESULT midiInReset(HMIDIIN handle) { return api::InReset(handle); }
// A header must be prepared before it is queued, and `size` is that of the MIDIHDR structure, not
// of its data.
MMRESULT midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return api::InPrepareHeader(handle, header, size);
}
// Call this once the buffer has come back and before its memory is freed.
MMRESULT midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return api::InUnprepareHeader(handle, header, size);
}
MMRESULT midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size) {
  return api::InAddBuffer(handle, header, size);
}
UINT midiOutGetNumDevs() { return api::OutGetNumDevs(); }
MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT size) {
  return api::OutGetDevCaps(deviceId, caps, size);
}
MMRESULT midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
  return api::OutOpen(handle, deviceId, callback, instance, flags);
}
MMRESULT midiOutClose(HMIDIOUT handle) { return api::OutClose(handle); }
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return api::OutPrepareHeader(handle, header, size);
}
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return api::OutUnprepareHeader(handle, header, size);
}
// Sending may finish after the return, so header and data must stay in place until the header is
// marked done.
MMRESULT midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
  return api::OutLongMsg(handle, header, size);
}
MMRESULT midiOutReset(HMIDIOUT handle) { return api::OutReset(handle); }
