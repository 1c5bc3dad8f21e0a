// Open MIDI ports of the multimedia MIDI services, independent of the backend that carries the
// bytes: the input port parses incoming bytes into the program's buffers and short messages, the
// output port queues long messages to its driver thread.
#pragma once

#include <windows.h>

#include <hostext.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "driver_thread.h"

namespace plat::midi {

// Callback of an input device opened with CALLBACK_FUNCTION: handle, message, instance, param1,
// param2.
using InProc = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// dwFlags of a header is shared with the program's threads: always through an atomic view.
void SetHeaderFlags(MIDIHDR* header, DWORD set, DWORD clear);

class InPort : public std::enable_shared_from_this<InPort> {
 public:
  InPort(std::shared_ptr<DriverThread> driver, InProc callback, DWORD_PTR instance);
  ~InPort();

  HMIDIIN Handle() { return reinterpret_cast<HMIDIIN>(this); }
  DriverThread& Driver() { return *driver_; }

  // Bytes from the cable; runs on the driver thread.
  void Feed(const std::uint8_t* data, std::size_t length);
  // The device went away: every held buffer comes back with 0 bytes, later calls fail.
  // Runs on the driver thread.
  void Vanish();

  MMRESULT AddBuffer(MIDIHDR* header);
  MMRESULT Start();
  MMRESULT Stop();
  MMRESULT Reset();
  MMRESULT Close();
  bool Closed();
  // Sends MIM_OPEN through the callback (on the driver thread).
  void Opened();
  // Whatever carries the bytes to Feed; released when the port closes.
  void SetBackend(std::shared_ptr<void> backend) { backend_ = std::move(backend); }

 private:
  void Deliver(std::unique_lock<std::mutex>& lock, UINT message, DWORD_PTR param1);
  void FinishBuffer(std::unique_lock<std::mutex>& lock);
  void StoreSysexByte(std::unique_lock<std::mutex>& lock, std::uint8_t byte);
  void ShortMessageByte(std::unique_lock<std::mutex>& lock, std::uint8_t byte);

  std::shared_ptr<DriverThread> driver_;
  std::shared_ptr<void> backend_;
  const InProc callback_;
  const DWORD_PTR instance_;

  std::mutex lock_;
  std::deque<MIDIHDR*> buffers_;
  bool started_ = false;
  bool closed_ = false;
  bool vanished_ = false;
  bool inSysex_ = false;
  std::chrono::steady_clock::time_point startTime_;
  // Short message being collected: status (0 for none), bytes wanted and held.
  std::uint8_t status_ = 0;
  unsigned wanted_ = 0;
  unsigned held_ = 0;
  std::uint8_t data_[2] = {};
};

class OutPort : public std::enable_shared_from_this<OutPort> {
 public:
  // `sink` carries one buffer's bytes to the device; `stalled` says whether the device takes
  // data now. Both run on the driver thread.
  OutPort(std::shared_ptr<DriverThread> driver,
          std::function<void(const std::uint8_t*, std::size_t)> sink,
          std::function<bool()> stalled);
  ~OutPort();

  HMIDIOUT Handle() { return reinterpret_cast<HMIDIOUT>(this); }

  MMRESULT LongMsg(MIDIHDR* header);
  // Hands every queued buffer back (MHDR_DONE) and waits for the one being sent.
  MMRESULT Reset();
  MMRESULT Close();
  bool Closed();
  void Vanish();
  // Sends what is queued, unless the device is stalled; runs on the driver thread.
  void Pump();
  void Wake();

 private:
  std::shared_ptr<DriverThread> driver_;
  const std::function<void(const std::uint8_t*, std::size_t)> sink_;
  const std::function<bool()> stalled_;

  std::mutex lock_;
  std::condition_variable idle_;
  std::deque<MIDIHDR*> pending_;
  MIDIHDR* sending_ = nullptr;
  bool closed_ = false;
  bool vanished_ = false;
};

}  // namespace plat::midi
