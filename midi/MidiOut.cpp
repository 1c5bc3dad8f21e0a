#include "midi/MidiOut.h"

#include <hostext.h>

#include <chrono>
#include <cstring>

#include "midi/DeviceName.h"

namespace {

bool Done(const MIDIHDR* header) { return (MidiHeaderFlags(header) & MHDR_DONE) != 0; }

// Closes an output handle. A driver that still holds a buffer refuses; it is asked once to hand
// everything back and the close is tried again. False while the driver still holds a buffer and
// the handle stays open.
bool CloseOutput(HMIDIOUT handle) {
  if (midiOutClose(handle) != MIDIERR_STILLPLAYING) return true;
  midiOutReset(handle);
  return midiOutClose(handle) != MIDIERR_STILLPLAYING;
}
}  // namespace

CMidiOut::CMidiOut() : m_handle(nullptr), m_deviceIndex(0) {}

CMidiOut::~CMidiOut() { Close(); }

int CMidiOut::Open(UINT index) {
  std::lock_guard lock(m_portLock);
  if (m_handle != nullptr && index == m_deviceIndex) return 1;
  if (m_handle != nullptr) CloseLocked();
  // A device that kept a message stays taken by its old handle until that one is closed.
  CloseLeftHandles();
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
  CloseLeftHandles();
  if (m_handle == nullptr) return 0;
  // The port counts as closed either way; a handle whose driver still holds a message is closed
  // later, once the driver lets go of it.
  if (!CloseOutput(m_handle)) m_leftHandles.push_back(m_handle);
  m_handle = nullptr;
  return 1;
}

void CMidiOut::CloseLeftHandles() { std::erase_if(m_leftHandles, CloseOutput); }

int CMidiOut::SendLong(MIDIHDR* header) {
  std::lock_guard lock(m_portLock);
  if (m_handle == nullptr || header->lpData == nullptr) return 0;
  // The driver gets the port's copy: should it keep the message, the caller's header (often on
  // its stack) and bytes (often reused) are not what it holds.
  if (!m_parcel) m_parcel = std::make_unique<Parcel>();
  Parcel& parcel = *m_parcel;
  parcel.bytes.assign(header->lpData, header->lpData + header->dwBufferLength);
  parcel.header = MIDIHDR{};
  parcel.header.lpData = parcel.bytes.data();
  parcel.header.dwBufferLength = header->dwBufferLength;
  parcel.header.dwUser = header->dwUser;
  MIDIHDR* const sent = &parcel.header;
  if (midiOutPrepareHeader(m_handle, sent, sizeof(MIDIHDR)) != MMSYSERR_NOERROR) return 0;
  if (midiOutLongMsg(m_handle, sent, sizeof(MIDIHDR)) != MMSYSERR_NOERROR) {
    midiOutUnprepareHeader(m_handle, sent, sizeof(MIDIHDR));
    return 0;
  }
  // A driver usually finishes within microseconds: yield for a short while before falling
  // back to 1 ms sleeps, so that a message does not cost a whole millisecond.
  const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
  while (!Done(sent) && std::chrono::steady_clock::now() < spinUntil) Sleep(0);
  const DWORD start = GetTickCount();
  while (!Done(sent)) {
    if (GetTickCount() - start >= kSendTimeoutMs) {
      // The device takes no data: take the message back, or leave the copy to the driver.
      if (!TakeBack(sent)) {
        Park(std::move(m_parcel));
        return 0;
      }
      midiOutUnprepareHeader(m_handle, sent, sizeof(MIDIHDR));
      return 0;
    }
    Sleep(1);
  }
  midiOutUnprepareHeader(m_handle, sent, sizeof(MIDIHDR));
  // The caller's header reads as if it had gone to the driver itself.
  header->dwFlags = (header->dwFlags & ~(MHDR_PREPARED | MHDR_INQUEUE)) | MHDR_DONE;
  return 1;
}

// midiOutReset hands every queued buffer back with MHDR_DONE. A driver that does not is asked
// again a few times; after that the buffer counts as the driver's: false.
bool CMidiOut::TakeBack(const MIDIHDR* header) {
  for (int tries = 0; tries < kTakeBackTries; ++tries) {
    midiOutReset(m_handle);
    const DWORD asked = GetTickCount();
    while (!Done(header)) {
      if (GetTickCount() - asked >= kTakeBackWaitMs) break;
      Sleep(1);
    }
    if (Done(header)) return true;
  }
  return false;
}

// A copy that a driver kept may be read, and its header written, at any later time, even after
// the port that sent it is gone: it is never freed nor reused. The list is never destroyed, so
// that no exit-time destructor frees a copy under a driver either.
void CMidiOut::Park(std::unique_ptr<Parcel> parcel) {
  static std::mutex lock;
  static auto* const parked = new std::vector<std::unique_ptr<Parcel>>;
  std::lock_guard guard(lock);
  parked->push_back(std::move(parcel));
}

UINT CMidiOut::GetDeviceCount() { return midiOutGetNumDevs(); }

void CMidiOut::GetDeviceName(UINT index, char* name) {
  MIDIOUTCAPSA caps{};
  CopyDeviceName(midiOutGetDevCapsA(index, &caps, sizeof caps) == MMSYSERR_NOERROR, caps.szPname,
                 name);
}
