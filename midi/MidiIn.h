// The program's MIDI input port: one input device with a driver callback and one 8192-byte
// receive buffer, whose deliveries become entries of the received-message queue.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <mutex>

// One entry of the received-message queue: a heap copy of one buffer delivery.
struct SysexNode {
  BYTE* data;
  DWORD length;
  SysexNode* next;
};

class CMidiIn {
 public:
  CMidiIn();
  ~CMidiIn();
  CMidiIn(const CMidiIn&) = delete;
  CMidiIn& operator=(const CMidiIn&) = delete;

  // Start and Close return 1 when they did what they say, 0 otherwise (Close: 0 when no device
  // was open); Stop and Pop return 0.
  int Start();
  int Stop();
  int Close();
  SysexNode* Front();
  int Pop();
  UINT GetDeviceCount();
  void GetDeviceName(UINT index, char* name);

  // Runs on the driver's callback thread.
  void OnDriverMessage(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

  HMIDIIN m_handle;
  MIDIHDR* m_header;
  DWORD m_deviceIndex;
  int m_started;
  SysexNode* m_sysexHead;

 private:
  void StopLocked();
  void ReleaseBuffer(bool driverReleasedIt);

  std::mutex m_queueLock;  // m_sysexHead and the next links
  std::mutex m_portLock;   // Start, Stop and Close
  std::atomic<bool> m_receiving;
};

void CALLBACK MidiInCallback(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
