// The multimedia MIDI services over the device lists (midi_backend.h), under names of their own.
// On Linux they are the system's MIDI services; on Windows they serve the virtual devices that
// follow the system's own in winmm's lists.
#pragma once

#include <windows.h>

#include <mmsystem.h>

namespace plat::midi::api {

// Whether a handle is one of these services' open ports.
bool OwnsIn(HMIDIIN handle);
bool OwnsOut(HMIDIOUT handle);

UINT InGetNumDevs();
MMRESULT InGetDevCaps(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT size);
MMRESULT InOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                DWORD flags);
MMRESULT InClose(HMIDIIN handle);
MMRESULT InStart(HMIDIIN handle);
MMRESULT InStop(HMIDIIN handle);
MMRESULT InReset(HMIDIIN handle);
MMRESULT InPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size);
MMRESULT InUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size);
MMRESULT InAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size);
UINT OutGetNumDevs();
MMRESULT OutGetDevCaps(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT size);
MMRESULT OutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR, DWORD_PTR, DWORD flags);
MMRESULT OutClose(HMIDIOUT handle);
MMRESULT OutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size);
MMRESULT OutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size);
MMRESULT OutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size);
MMRESULT OutReset(HMIDIOUT handle);

}  // namespace plat::midi::api
