#include "midi/MidiIn.h"

#include <hostext.h>

#include <cstring>
#include <vector>

#include "midi/DeviceName.h"
#include "protocol/limits.h"

namespace {

// Receive buffers that a driver may still write into after a failed release: they are kept
// for the life of the process rather than freed under the driver.
// The list itself is never destroyed, so the buffers stay reachable until the very end.
std::mutex g_parkedLock;
std::vector<MIDIHDR*>* g_parked = new std::vector<MIDIHDR*>;

void Park(MIDIHDR* header) {
  std::lock_guard lock(g_parkedLock);
  g_parked->push_back(header);
}

}  // namespace

void CALLBACK MidiInCallback(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2) {
  reinterpret_cast<CMidiIn*>(instance)->OnDriverMessage(handle, message, param1, param2);
}

CMidiIn::CMidiIn()
    : m_handle(nullptr),
      m_header(nullptr),
      m_deviceIndex(0),
      m_started(0),
      m_sysexHead(nullptr),
      m_receiving(false) {}

CMidiIn::~CMidiIn() {
  Stop();
  while (Front() != nullptr) Pop();
}

int CMidiIn::Start() {
  std::lock_guard lock(m_portLock);
  if (m_started == 1) return 1;

  HANDLE heap = GetProcessHeap();
  auto* header = static_cast<MIDIHDR*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(MIDIHDR)));
  auto* buffer = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kInputBufferSize));
  if (header == nullptr || buffer == nullptr) {
    HeapFree(heap, 0, buffer);
    HeapFree(heap, 0, header);
    return 0;
  }
  header->lpData = buffer;
  header->dwBufferLength = kInputBufferSize;
  m_header = header;

  bool opened = false;
  bool given = false;  // the driver holds the buffer
  MMRESULT result =
      midiInOpen(&m_handle, m_deviceIndex, reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
  if (result == MMSYSERR_NOERROR) {
    opened = true;
    result = midiInReset(m_handle);
  }
  if (result == MMSYSERR_NOERROR) result = midiInPrepareHeader(m_handle, m_header, sizeof(MIDIHDR));
  if (result == MMSYSERR_NOERROR) {
    result = midiInAddBuffer(m_handle, m_header, sizeof(MIDIHDR));
    given = result == MMSYSERR_NOERROR;
  }
  if (result == MMSYSERR_NOERROR) {
    m_receiving = true;
    result = midiInStart(m_handle);
  }
  if (result == MMSYSERR_NOERROR) {
    m_started = 1;
    return 1;
  }

  m_receiving = false;
  bool released = !given;
  if (opened) {
    if (midiInReset(m_handle) == MMSYSERR_NOERROR &&
        midiInUnprepareHeader(m_handle, m_header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR) {
      released = true;
    }
    midiInClose(m_handle);
  }
  ReleaseBuffer(released);
  m_started = 0;
  return 0;
}

// Frees the receive buffer, or keeps it for good when the driver may still write into it.
void CMidiIn::ReleaseBuffer(bool driverReleasedIt) {
  if (m_header == nullptr) return;
  if (driverReleasedIt) {
    HANDLE heap = GetProcessHeap();
    HeapFree(heap, 0, m_header->lpData);
    HeapFree(heap, 0, m_header);
  } else {
    Park(m_header);
  }
  m_header = nullptr;
}

int CMidiIn::Stop() {
  std::lock_guard lock(m_portLock);
  StopLocked();
  return 0;
}

void CMidiIn::StopLocked() {
  if (m_started == 0) return;
  m_receiving = false;
  bool released = false;
  if (m_handle != nullptr) {
    // The first failing step ends the chain; the device then stays open and the buffer may
    // still be the driver's.
    if (midiInStop(m_handle) == MMSYSERR_NOERROR && midiInReset(m_handle) == MMSYSERR_NOERROR &&
        midiInUnprepareHeader(m_handle, m_header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR) {
      released = true;
      midiInClose(m_handle);
    }
  }
  ReleaseBuffer(released);
  m_started = 0;
}

int CMidiIn::Close() {
  std::lock_guard lock(m_portLock);
  if (m_handle == nullptr) return 0;
  StopLocked();
  return 1;
}

SysexNode* CMidiIn::Front() {
  std::lock_guard lock(m_queueLock);
  return m_sysexHead;
}

int CMidiIn::Pop() {
  SysexNode* node;
  {
    std::lock_guard lock(m_queueLock);
    node = m_sysexHead;
    if (node == nullptr) return 0;
    m_sysexHead = node->next;
  }
  HANDLE heap = GetProcessHeap();
  HeapFree(heap, 0, node->data);
  HeapFree(heap, 0, node);
  return 0;
}

UINT CMidiIn::GetDeviceCount() { return midiInGetNumDevs(); }

void CMidiIn::GetDeviceName(UINT index, char* name) {
  MIDIINCAPSA caps{};
  CopyDeviceName(midiInGetDevCapsA(index, &caps, sizeof caps) == MMSYSERR_NOERROR, caps.szPname,
                 name);
}

void CMidiIn::OnDriverMessage(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR) {
  if (message != MIM_LONGDATA || !m_receiving) return;
  auto* header = reinterpret_cast<MIDIHDR*>(param1);
  if ((MidiHeaderFlags(header) & MHDR_DONE) == 0 || header->dwBytesRecorded == 0) return;

  // Without memory for the entry the delivery is dropped; the buffer still goes back so that
  // reception goes on.
  HANDLE heap = GetProcessHeap();
  const DWORD length = header->dwBytesRecorded;
  auto* node = static_cast<SysexNode*>(HeapAlloc(heap, 0, sizeof(SysexNode)));
  auto* data = static_cast<BYTE*>(HeapAlloc(heap, 0, length));
  if (node != nullptr && data != nullptr) {
    std::memcpy(data, header->lpData, length);
    node->data = data;
    node->length = length;
    node->next = nullptr;
    std::lock_guard lock(m_queueLock);
    SysexNode** tail = &m_sysexHead;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
  } else {
    HeapFree(heap, 0, data);
    HeapFree(heap, 0, node);
  }

  // The callback's handle is the port's own handle.
  midiInPrepareHeader(handle, header, sizeof(MIDIHDR));
  midiInAddBuffer(handle, header, sizeof(MIDIHDR));
}
