// The virtual MIDI devices' test helpers: device names and indexes, SysEx of a given length, and
// fixtures that open a device's input (recording what arrives) or output (recording what the
// program sends).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <hostext.h>
#include <mmsystem.h>
#include <vmidi.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmidi_test {

using Bytes = std::vector<std::uint8_t>;

// An index that is out of range gives a text no test device uses, so a comparison fails plainly
// instead of reading an unset name.
inline std::string InName(UINT index) {
  MIDIINCAPSA caps{};
  if (midiInGetDevCapsA(index, &caps, sizeof caps) != MMSYSERR_NOERROR) return "<error>";
  return caps.szPname;
}
inline std::string OutName(UINT index) {
  MIDIOUTCAPSA caps{};
  if (midiOutGetDevCapsA(index, &caps, sizeof caps) != MMSYSERR_NOERROR) return "<error>";
  return caps.szPname;
}
inline std::vector<std::string> InNames() {
  std::vector<std::string> names;
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) names.push_back(InName(i));
  return names;
}
inline std::vector<std::string> OutNames() {
  std::vector<std::string> names;
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i) names.push_back(OutName(i));
  return names;
}
// Gives the first port of that name, or 0xFFFF if there is none. The index is a position in the
// present list: look it up again after a device is attached or detached.
inline UINT InIndex(const std::string& name) {
  for (UINT i = 0; i < midiInGetNumDevs(); ++i)
    if (InName(i) == name) return i;
  return 0xFFFF;
}
inline UINT OutIndex(const std::string& name) {
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i)
    if (OutName(i) == name) return i;
  return 0xFFFF;
}

// The length must be at least 2, to hold both F0 and F7. The bytes between count up from the seed
// and stay below 0x80, so none looks like a status byte: Sysex(5, 9) is F0 0A 0B 0C F7. Different
// seeds tell messages of one length apart.
inline Bytes Sysex(std::size_t length, std::uint8_t seed = 1) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

// What an input callback saw: one entry per message.
struct Delivery {
  UINT message;
  // MIM_LONGDATA: the header's address, which tells which buffer came back. MIM_DATA: the packed
  // short message.
  DWORD_PTR param1;
  Bytes bytes;  // MIM_LONGDATA: the recorded bytes
  // As they stood when the callback began, before a hand-back changes them; 0 for other messages.
  DWORD flags;
  std::thread::id thread;
};

// Records every callback and, when asked, hands each buffer straight back.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Delivery> deliveries;
  // Set it before the input starts. It also applies to buffers a reset hands back, so it must be
  // off before the port is closed.
  bool reAdd = false;
  HMIDIIN handle = nullptr;

  static void CALLBACK Proc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR p1,
                            DWORD_PTR) {
    auto* self = reinterpret_cast<Recorder*>(instance);
    Delivery d{message, p1, {}, 0, std::this_thread::get_id()};
    if (message == MIM_LONGDATA) {
      auto* header = reinterpret_cast<MIDIHDR*>(p1);
      d.flags = MidiHeaderFlags(header);
      // Copied before the buffer goes back, since the driver may fill it again at once.
      d.bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
    }
    bool reAdd;
    {
      // The lock covers just the read, so it is not held during the midiIn calls below.
      std::lock_guard guard(self->lock);
      reAdd = self->reAdd;
    }
    if (message == MIM_LONGDATA && reAdd) {
      auto* header = reinterpret_cast<MIDIHDR*>(p1);
      midiInPrepareHeader(handle, header, sizeof(MIDIHDR));
      midiInAddBuffer(handle, header, sizeof(MIDIHDR));
    }
    {
      // Recorded after the hand-back: once WaitFor sees a delivery, its buffer has already been
      // offered to the driver again.
      std::lock_guard guard(self->lock);
      self->deliveries.push_back(std::move(d));
    }
    self->changed.notify_all();
  }

  std::vector<Delivery> Long() {
    std::lock_guard guard(lock);
    std::vector<Delivery> out;
    for (auto& d : deliveries)
      if (d.message == MIM_LONGDATA) out.push_back(d);
    return out;
  }
  std::vector<Delivery> WithMessage(UINT message) {
    std::lock_guard guard(lock);
    std::vector<Delivery> out;
    for (auto& d : deliveries)
      if (d.message == message) out.push_back(d);
    return out;
  }
  // Waits (generously) until `count` deliveries of `message` arrived.
  bool WaitFor(UINT message, std::size_t count) {
    // True means at least `count`, not exactly; a test that cares about extra deliveries must
    // check the size itself.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (auto& d : deliveries) n += d.message == message;
      return n >= count;
    });
  }
};

// A receive buffer of the program, of any size.
struct Buffer {
  // The header points into this object's own storage and the driver keeps the header's address, so
  // a Buffer must not be copied, moved or freed while it is queued.
  explicit Buffer(std::size_t size) : data(size) {
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(size);
  }
  std::vector<char> data;
  MIDIHDR header{};
};

// A virtual device with an open input port.
struct InputFixture {
  // Attaches first, so that the name can be found for the open. The input is not started: a test
  // does that once its buffers are added.
  explicit InputFixture(const std::string& name) : device(plat::vmidi::Attach(name, nullptr)) {
    EXPECT_EQ(midiInOpen(&handle, InIndex(name), reinterpret_cast<DWORD_PTR>(&Recorder::Proc),
                         reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    recorder.handle = handle;
  }
  // The order matters. With reAdd still on, the reset's callbacks would queue the buffers again
  // and the close would fail with MIDIERR_STILLPLAYING. The memory is freed last, when the port
  // can no longer use it.
  ~InputFixture() {
    {
      std::lock_guard guard(recorder.lock);
      recorder.reAdd = false;
    }
    EXPECT_EQ(midiInReset(handle), MMSYSERR_NOERROR);
    for (auto* b : buffers) midiInUnprepareHeader(handle, &b->header, sizeof(MIDIHDR));
    EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
    for (auto* b : buffers) delete b;
  }
  // The fixture owns the buffer. The returned header stays valid until the fixture is destroyed,
  // even as the list grows, because each Buffer is allocated on its own.
  MIDIHDR* Add(std::size_t size) {
    buffers.push_back(new Buffer(size));
    MIDIHDR* header = &buffers.back()->header;
    EXPECT_EQ(midiInPrepareHeader(handle, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInAddBuffer(handle, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    return header;
  }
  // A failed assertion here leaves only this function; the test that called it goes on.
  void Send(const Bytes& bytes) { ASSERT_TRUE(device->Send(bytes.data(), bytes.size())); }

  std::shared_ptr<plat::vmidi::Device> device;
  Recorder recorder;
  HMIDIIN handle = nullptr;
  std::vector<Buffer*> buffers;
};

// A virtual device that records what the program sends it.
struct OutputFixture {
  explicit OutputFixture(const std::string& name)
      : device(plat::vmidi::Attach(name, [this](const std::uint8_t* data, std::size_t length) {
          std::lock_guard guard(lock);
          received.emplace_back(data, data + length);
          receiverThread = std::this_thread::get_id();
        })) {
    EXPECT_EQ(midiOutOpen(&handle, OutIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  }
  // The reset takes back sends still waiting, which would otherwise make the close fail.
  ~OutputFixture() {
    midiOutReset(handle);
    midiOutClose(handle);
  }
  std::vector<Bytes> Received() {
    std::lock_guard guard(lock);
    return received;
  }
  bool WaitDone(const MIDIHDR& header) {
    // Polls, as the port is opened without a callback. Gives up after 10000 sleeps of 1 ms, so
    // after 10 seconds or a little more.
    for (int i = 0; i < 10000 && (MidiHeaderFlags(&header) & MHDR_DONE) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return (MidiHeaderFlags(&header) & MHDR_DONE) != 0;
  }

  // The receiver uses these from the driver thread. They are declared before the device, so they
  // exist before it is attached and outlive the fixture's hold on it.
  std::mutex lock;
  std::vector<Bytes> received;
  std::thread::id receiverThread;
  std::shared_ptr<plat::vmidi::Device> device;
  HMIDIOUT handle = nullptr;
};

// Borrows the bytes: the vector must neither be resized nor destroyed until the send is done.
inline MIDIHDR HeaderFor(Bytes& bytes) {
  MIDIHDR header{};
  header.lpData = reinterpret_cast<char*>(bytes.data());
  header.dwBufferLength = static_cast<DWORD>(bytes.size());
  return header;
}

}  // namespace vmidi_test
