// The program's MIDI output port: one output device without notifications, and a synchronous
// send of long (SysEx) messages.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <memory>
#include <mutex>
#include <vector>

#include "protocol/limits.h"

class CMidiOut {
 public:
  // SendLong's waits are kSendTimeoutMs, kTakeBackTries, kTakeBackWaitMs and kSpinUs
  // (protocol/limits.h), in scaled milliseconds. A driver that still holds the message after the
  // last reset keeps the port's copy of it for good, and the send fails.

  CMidiOut();
  ~CMidiOut();
  CMidiOut(const CMidiOut&) = delete;
  CMidiOut& operator=(const CMidiOut&) = delete;

  // Open, Close and SendLong return 1 when they did what they say, 0 otherwise (Close: 0 when
  // no device was open).
  int Open(UINT index);
  int Close();
  // Sends the caller's message through a copy that the port owns, so that the caller's header
  // and bytes are never the driver's; on success the caller's header reads MHDR_DONE.
  int SendLong(MIDIHDR* header);
  UINT GetDeviceCount();
  void GetDeviceName(UINT index, char* name);

  HMIDIOUT m_handle;
  DWORD m_deviceIndex;

 private:
  // A message as the driver gets it: header and bytes at a fixed address.
  struct Parcel {
    MIDIHDR header;
    std::vector<char> bytes;
  };

  int CloseLocked();
  bool TakeBack(const MIDIHDR* header);
  // Keeps a copy that a driver would not give back for the life of the process.
  static void Park(std::unique_ptr<Parcel> parcel);
  // Closes handles whose driver kept a message when they were closed, once it let go of it.
  void CloseLeftHandles();

  std::mutex m_portLock;  // Open, Close and the whole of SendLong
  // The copy that the next send reuses; null after a driver kept the last one.
  std::unique_ptr<Parcel> m_parcel;
  // Handles that midiOutClose refused because their driver still held a message.
  std::vector<HMIDIOUT> m_leftHandles;
};
