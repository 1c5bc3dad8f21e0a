#include "midi/MidiOut.h"

#include <chrono>
#include <cstring>

#include "midi/DeviceName.h"

namespace {

bool Done(const MIDIHDR* header) { return (MidiHeaderFlags(header) & MHDR_DONE) != 0; }
}  // namespace

CMidiOut::CMidiOut() : m_handle(nullptr), m_deviceIndex(0) {}

CMidiOut::~CMidiOut() { Close(); }

int CMidiOut::Open(UINT index) {
  std::lock_guard lock(m_portLock);
  if (m_handle != nullptr && index == m_deviceIndex) return 1;
  if (m_handle != nullptr) CloseLocked();
  m_deviceIndex = index;
  if (midiOutOpen(&m_handle, index, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    m_handle = nullptr;
    return 0;
  }
  return 1;
}

int CMidiOut::Close() {
  std::lock_guard lock(m_portLock);
  return CloseLocked();
}

int CMidiOut::CloseLocked() {
  if (m_handle == nullptr) return 0;
  midiOutClose(m_handle);
  m_handle = nullptr;
  return 1;
}

int CMidiOut::SendLong(MIDIHDR* header) {
  std::lock_guard lock(m_portLock);
  if (m_handle == nullptr) return 0;
  if (midiOutPrepareHeader(m_handle, header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR) return 0;
  if (midiOutLongMsg(m_handle, header, sizeof(MIDIHDR)) != MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(m_handle, header, sizeof(MIDIHDR));
    return 0;
  }
  // A driver usually finishes within microseconds: yield for a short while before falling
  // back to 1 ms sleeps, so that a message does not cost a whole millisecond.
  const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
  while (!Done(header) && std::chrono::steady_clock::now() < spinUntil) Sleep(0);
  const DWORD start = GetTickCount();
  while (!Done(header)) {
    if (GetTickCount() - start >= kSendTimeoutMs) {
      // The device takes no data: take the message back before the caller gets its buffer.
      TakeBack(header);
      midiOutUnprepareHeader(m_handle, header, sizeof(MIDIHDR));
      return 0;
    }
    Sleep(1);
  }
  midiOutUnprepareHeader(m_handle, header, sizeof(MIDIHDR));
  return 1;
}

// midiOutReset hands every queued buffer back with MHDR_DONE. Should a driver not do so, the
// caller's buffer is still the driver's: waiting (and asking again now and then) is the only
// safe course, since the caller may free the buffer as soon as SendLong returns.
void CMidiOut::TakeBack(MIDIHDR* header) {
  for (;;) {
    midiOutReset(m_handle);
    const DWORD asked = GetTickCount();
    while (!Done(header)) {
      if (GetTickCount() - asked >= 1000) break;
      Sleep(1);
    }
    if (Done(header)) return;
  }
}

UINT CMidiOut::GetDeviceCount() { return midiOutGetNumDevs(); }

void CMidiOut::GetDeviceName(UINT index, char* name) {
  MIDIOUTCAPSA caps{};
  CopyDeviceName(midiOutGetDevCapsA(index, &caps, sizeof caps) == MMSYSERR_NOERROR, caps.szPname,
                 name);
}
