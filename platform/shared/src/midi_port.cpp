#include "midi_port.h"

#include <atomicref.h>

#include "miditrace_write.h"

namespace plat::midi {

void SetHeaderFlags(MIDIHDR* header, DWORD set, DWORD clear) {
  plat::atomic::SetAndClear(header->dwFlags, set, clear);
}

namespace {
// Data bytes that follow a status byte (running status applies to channel messages).
unsigned DataBytesOf(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      break;
    default:
      return 2;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

// Whether a header may be handed to a port now: the port open and its device present, the
// header prepared and not already queued.
MMRESULT CheckQueueable(bool closed, bool vanished, const MIDIHDR* header) {
  if (closed) return MMSYSERR_INVALHANDLE;
  if (vanished) return MMSYSERR_NODRIVER;
  const DWORD flags = MidiHeaderFlags(header);
  if ((flags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
  if ((flags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
  return MMSYSERR_NOERROR;
}
}  // namespace

// ---- input
// ---------------------------------------------------------------------------------------

InPort::InPort(std::shared_ptr<DriverThread> driver, InProc callback, DWORD_PTR instance)
    : driver_(std::move(driver)), callback_(callback), instance_(instance) {}

InPort::~InPort() = default;

void InPort::Opened() {
  if (callback_ == nullptr) return;
  driver_->RunSync([this] { callback_(Handle(), MIM_OPEN, instance_, 0, 0); });
}

void InPort::Deliver(std::unique_lock<std::mutex>& lock, UINT message, DWORD_PTR param1) {
  if (callback_ == nullptr) return;
  if (message == MIM_DATA) {
    // A short message as the program gets it: status (running status filled in), then data.
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(param1),
                                   static_cast<std::uint8_t>(param1 >> 8),
                                   static_cast<std::uint8_t>(param1 >> 16)};
    trace::Message(trace::Direction::kIn, bytes, 1 + DataBytesOf(bytes[0]));
  }
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - startTime_)
                         .count();
  lock.unlock();
  callback_(Handle(), message, instance_, param1, static_cast<DWORD_PTR>(stamp));
  lock.lock();
}

// Hands the front buffer back to the program when it holds bytes.
void InPort::FinishBuffer(std::unique_lock<std::mutex>& lock) {
  if (buffers_.empty() || buffers_.front()->dwBytesRecorded == 0) return;
  MIDIHDR* header = buffers_.front();
  buffers_.pop_front();
  // Traced before MHDR_DONE: from then on the buffer is the program's to reuse.
  trace::Message(trace::Direction::kIn, reinterpret_cast<const std::uint8_t*>(header->lpData),
                 header->dwBytesRecorded);
  SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
  Deliver(lock, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
}

void InPort::StoreSysexByte(std::unique_lock<std::mutex>& lock, std::uint8_t byte) {
  // With no buffer added the byte is lost, as with a real driver.
  if (buffers_.empty()) return;
  MIDIHDR* header = buffers_.front();
  header->lpData[header->dwBytesRecorded++] = static_cast<char>(byte);
  // A full buffer goes back at once; the message continues in the next one.
  if (header->dwBytesRecorded >= header->dwBufferLength) FinishBuffer(lock);
}

void InPort::ShortMessageByte(std::unique_lock<std::mutex>& lock, std::uint8_t byte) {
  if (byte >= 0x80) {
    status_ = byte;
    wanted_ = DataBytesOf(byte);
    held_ = 0;
    if (byte >= 0xF4 && byte != 0xF6) {  // undefined system common: ignore
      status_ = 0;
      return;
    }
  } else {
    if (status_ == 0) return;  // data without a status: nothing to attach it to
    data_[held_++] = byte;
  }
  if (held_ < wanted_) return;
  const DWORD packed = static_cast<DWORD>(status_) | (static_cast<DWORD>(data_[0]) << 8) |
                       (static_cast<DWORD>(data_[1]) << 16);
  held_ = 0;
  data_[0] = data_[1] = 0;
  if (status_ >= 0xF0) status_ = 0;  // system common messages have no running status
  Deliver(lock, MIM_DATA, packed);
}

void InPort::Feed(const std::uint8_t* data, std::size_t length) {
  std::unique_lock lock(lock_);
  for (std::size_t i = 0; i < length; ++i) {
    if (!started_ || closed_ || vanished_) return;
    const std::uint8_t byte = data[i];
    if (byte >= 0xF8) {  // real-time bytes may come anywhere, even inside SysEx
      Deliver(lock, MIM_DATA, byte);
    } else if (byte == 0xF0) {
      if (inSysex_) FinishBuffer(lock);  // the previous message was cut short
      inSysex_ = true;
      status_ = 0;
      StoreSysexByte(lock, byte);
    } else if (byte == 0xF7) {
      if (!inSysex_) continue;
      inSysex_ = false;
      // The byte may not fit: the message then ends in the next buffer with a lone F7.
      StoreSysexByte(lock, byte);
      FinishBuffer(lock);
    } else if (byte >= 0x80) {
      if (inSysex_) {  // a status byte ends SysEx: hand back what arrived
        inSysex_ = false;
        FinishBuffer(lock);
      }
      ShortMessageByte(lock, byte);
    } else if (inSysex_) {
      StoreSysexByte(lock, byte);
    } else {
      ShortMessageByte(lock, byte);
    }
  }
}

void InPort::Vanish() {
  std::unique_lock lock(lock_);
  vanished_ = true;
  started_ = false;
  inSysex_ = false;
  std::deque<MIDIHDR*> held;
  held.swap(buffers_);
  for (MIDIHDR* header : held) {
    header->dwBytesRecorded = 0;
    SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
  }
  if (closed_) return;
  for (MIDIHDR* header : held) Deliver(lock, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
}

MMRESULT InPort::AddBuffer(MIDIHDR* header) {
  std::lock_guard lock(lock_);
  if (const MMRESULT r = CheckQueueable(closed_, vanished_, header); r != MMSYSERR_NOERROR)
    return r;
  if (header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  header->dwBytesRecorded = 0;
  SetHeaderFlags(header, MHDR_INQUEUE, MHDR_DONE);
  buffers_.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT InPort::Start() {
  std::lock_guard lock(lock_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (vanished_) return MMSYSERR_NODRIVER;
  if (!started_) startTime_ = std::chrono::steady_clock::now();
  started_ = true;
  return MMSYSERR_NOERROR;
}

MMRESULT InPort::Stop() {
  std::lock_guard lock(lock_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  // Stopping a vanished device succeeds: nothing runs any more.
  started_ = false;
  // A message cut off by the stop is dropped rather than joined to the next one.
  if (inSysex_ && !buffers_.empty()) buffers_.front()->dwBytesRecorded = 0;
  inSysex_ = false;
  status_ = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT InPort::Reset() {
  {
    std::lock_guard lock(lock_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (vanished_) return MMSYSERR_NOERROR;  // every buffer came back when it vanished
  }
  // The buffers come back through the callback on the driver thread, before Reset returns.
  driver_->RunSync([this] {
    std::unique_lock lock(lock_);
    started_ = false;
    inSysex_ = false;
    status_ = 0;
    // Buffers that the callback adds back while they return stay with the driver.
    std::deque<MIDIHDR*> held;
    held.swap(buffers_);
    for (MIDIHDR* header : held) {
      header->dwBytesRecorded = 0;
      SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
    }
    for (MIDIHDR* header : held) Deliver(lock, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
  });
  return MMSYSERR_NOERROR;
}

MMRESULT InPort::Close() {
  {
    std::lock_guard lock(lock_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (!buffers_.empty()) return MIDIERR_STILLPLAYING;
    closed_ = true;
    started_ = false;
  }
  // Wait for a callback that may be running, then say goodbye; none follows.
  driver_->RunSync([this] {
    if (callback_ != nullptr) callback_(Handle(), MIM_CLOSE, instance_, 0, 0);
  });
  backend_.reset();
  return MMSYSERR_NOERROR;
}

bool InPort::Closed() {
  std::lock_guard lock(lock_);
  return closed_;
}

// ---- output
// --------------------------------------------------------------------------------------

OutPort::OutPort(std::shared_ptr<DriverThread> driver,
                 std::function<void(const std::uint8_t*, std::size_t)> sink,
                 std::function<bool()> stalled)
    : driver_(std::move(driver)), sink_(std::move(sink)), stalled_(std::move(stalled)) {}

OutPort::~OutPort() = default;

MMRESULT OutPort::LongMsg(MIDIHDR* header) {
  {
    std::lock_guard lock(lock_);
    if (const MMRESULT r = CheckQueueable(closed_, vanished_, header); r != MMSYSERR_NOERROR)
      return r;
    // Traced while the driver cannot have sent it yet, so that no answer precedes it.
    trace::Message(trace::Direction::kOut, reinterpret_cast<const std::uint8_t*>(header->lpData),
                   header->dwBufferLength);
    SetHeaderFlags(header, MHDR_INQUEUE, MHDR_DONE);
    pending_.push_back(header);
  }
  Wake();
  return MMSYSERR_NOERROR;
}

void OutPort::Wake() {
  driver_->Post([self = shared_from_this()] { self->Pump(); });
}

void OutPort::Pump() {
  for (;;) {
    if (stalled_ && stalled_()) return;
    MIDIHDR* header;
    {
      std::lock_guard lock(lock_);
      if (pending_.empty() || vanished_) return;
      header = pending_.front();
      pending_.pop_front();
      sending_ = header;
    }
    sink_(reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBufferLength);
    {
      std::lock_guard lock(lock_);
      sending_ = nullptr;
      SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
    }
    idle_.notify_all();
  }
}

MMRESULT OutPort::Reset() {
  std::unique_lock lock(lock_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  for (MIDIHDR* header : pending_) SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
  pending_.clear();
  // The buffer being sent is the driver's until the sink returns.
  if (!driver_->IsCurrent()) idle_.wait(lock, [this] { return sending_ == nullptr; });
  return MMSYSERR_NOERROR;
}

MMRESULT OutPort::Close() {
  std::lock_guard lock(lock_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (!pending_.empty() || sending_ != nullptr) return MIDIERR_STILLPLAYING;
  closed_ = true;
  return MMSYSERR_NOERROR;
}

bool OutPort::Closed() {
  std::lock_guard lock(lock_);
  return closed_;
}

void OutPort::Vanish() {
  std::lock_guard lock(lock_);
  vanished_ = true;
  for (MIDIHDR* header : pending_) SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
  pending_.clear();
  idle_.notify_all();
}

}  // namespace plat::midi
