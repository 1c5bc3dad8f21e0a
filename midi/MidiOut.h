// The program's MIDI output port: one output device without notifications, and a synchronous
// send of long (SysEx) messages.
#pragma once

#include <mutex>

#include "mmsystem.h"
#include "windows.h"

class CMidiOut {
 public:
  // How long SendLong waits for the driver to finish a message, in (scaled) milliseconds,
  // before it takes the message back from the driver and reports failure.
  static constexpr DWORD kSendTimeoutMs = 5000;
  // How long SendLong yields, in microseconds of real time, before it sleeps between tests.
  static constexpr int kSpinUs = 200;

  CMidiOut();
  ~CMidiOut();
  CMidiOut(const CMidiOut&) = delete;
  CMidiOut& operator=(const CMidiOut&) = delete;

  int Open(UINT index);
  int Close();
  int SendLong(MIDIHDR* header);
  UINT GetDeviceCount();
  void GetDeviceName(UINT index, char* name);

  HMIDIOUT m_handle;
  DWORD m_deviceIndex;

 private:
  int CloseLocked();
  void TakeBack(MIDIHDR* header);

  std::mutex m_portLock;  // Open, Close and the whole of SendLong
};
