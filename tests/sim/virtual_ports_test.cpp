// The simulator attached in process: the program's MIDI services see it under its name, and it
// answers what is sent to it through them.
#include "sim/virtual_ports.h"
#include <windows.h>

#include <gtest/gtest.h>
#include <hostext.h>
#include <mmsystem.h>
#include <timescale.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "protocol/codecs.h"
#include "scoped_state.h"
#include "sim_fixture.h"

namespace {

std::optional<UINT> OutputIndex(const std::string& name) {
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return std::nullopt;
}

std::optional<UINT> InputIndex(const std::string& name) {
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
    MIDIINCAPSA caps{};
    if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return std::nullopt;
}

// The program's side: an input with a few buffers, so that messages back to back are all kept,
// and an output.
class ProgramPorts {
 public:
  explicit ProgramPorts(const std::string& name) {
    const auto in = InputIndex(name), out = OutputIndex(name);
    if (!in || !out) return;
    if (midiInOpen(&in_, *in, reinterpret_cast<DWORD_PTR>(&OnInput),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
      return;
    for (int i = 0; i < kBuffers; ++i) {
      headers_[i].lpData = buffers_[i];
      headers_[i].dwBufferLength = sizeof buffers_[i];
      if (midiInPrepareHeader(in_, &headers_[i], sizeof(MIDIHDR)) != MMSYSERR_NOERROR ||
          midiInAddBuffer(in_, &headers_[i], sizeof(MIDIHDR)) != MMSYSERR_NOERROR)
        return;
    }
    if (midiInStart(in_) != MMSYSERR_NOERROR ||
        midiOutOpen(&out_, *out, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
      return;
    open_ = true;
  }
  ~ProgramPorts() {
    if (in_) {
      midiInReset(in_);
      for (MIDIHDR& h : headers_) midiInUnprepareHeader(in_, &h, sizeof h);
      midiInClose(in_);
    }
    if (out_) midiOutClose(out_);
  }
  bool open() const { return open_; }

  // Sends one message and waits until it is out. Returns false if it could not be sent.
  bool Send(const std::vector<std::uint8_t>& bytes) {
    std::vector<char> data(bytes.begin(), bytes.end());
    MIDIHDR out{};
    out.lpData = data.data();
    out.dwBufferLength = static_cast<DWORD>(data.size());
    if (midiOutPrepareHeader(out_, &out, sizeof out) != MMSYSERR_NOERROR ||
        midiOutLongMsg(out_, &out, sizeof out) != MMSYSERR_NOERROR)
      return false;
    while (!(MidiHeaderFlags(&out) & MHDR_DONE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    midiOutUnprepareHeader(out_, &out, sizeof out);
    return true;
  }

  // Messages received since the last call, once there are at least `count` (or after 10 s).
  std::vector<std::string> Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return std::exchange(received_, {});
  }

  // Sends one message and returns the one message that comes back.
  std::optional<std::string> Ask(const std::vector<std::uint8_t>& bytes) {
    if (!Send(bytes)) return std::nullopt;
    const auto got = Take(1);
    if (got.size() != 1) return std::nullopt;
    return got[0];
  }

 private:
  static void CALLBACK OnInput(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                               DWORD_PTR) {
    auto* self = reinterpret_cast<ProgramPorts*>(instance);
    if (message != MIM_LONGDATA) return;
    auto* header = reinterpret_cast<MIDIHDR*>(param1);
    if (header->dwBytesRecorded == 0) return;  // handed back by a reset
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(
          ToHex(reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBytesRecorded));
    }
    self->arrived_.notify_all();
    midiInAddBuffer(self->in_, header, sizeof *header);
  }

  HMIDIIN in_ = nullptr;
  HMIDIOUT out_ = nullptr;
  static constexpr int kBuffers = 4;
  char buffers_[kBuffers][8192];
  MIDIHDR headers_[kBuffers]{};
  bool open_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
};

TEST(SimVirtualPorts, AnswersThroughTheProgramsMidiServices) {
  const std::string name = "Q8 sim attach test";
  sim::Device device(ProfileOf("signature=6E002800"));
  {
    sim::VirtualPorts ports(device, name);
    EXPECT_EQ(ports.Port().Name(), name);
    ProgramPorts program(name);
    ASSERT_TRUE(program.open());
    EXPECT_EQ(program.Ask(Hex("F0 7E 00 06 01 F7")),
              "F0 7E 00 06 02 52 6E 00 28 00 53 49 4D 31 F7");
    EXPECT_EQ(program.Ask(DirectSim::Erase(0x170000, 4096)), StatusHex(0x0B));
    EXPECT_EQ(program.Ask(Hex("F0 52 00 6E 01 F7")), StatusHex(0));
    EXPECT_EQ(program.Ask(DirectSim::Write(0x4AFFC, {0x61, 0x62, 0x63, 0xFF})), StatusHex(0));
    const auto flash = device.ReadFlash(0x4AFFC, 4);
    std::uint8_t expected[32];
    const std::size_t n =
        msg::BuildMemoryData(expected, 0x6E, flash.data(), 4, Crc32(flash.data(), 4));
    EXPECT_EQ(program.Ask(DirectSim::Read(0x4AFFC, 4)), ToHex(expected, n));
  }
  EXPECT_FALSE(OutputIndex(name).has_value()) << "gone from the lists once detached";
  EXPECT_FALSE(InputIndex(name).has_value());
  const auto record = device.Record();
  ASSERT_EQ(record.size(), 10u);
  EXPECT_EQ(ToHex(record[0].bytes), "F0 7E 00 06 01 F7");
  EXPECT_FALSE(record[0].sent);
  EXPECT_TRUE(record[1].sent);
}

// The receiving side only queues: a device that sleeps before its answer never holds up the
// program's send.
TEST(SimVirtualPorts, LatencyNeverHoldsUpTheProgramsSend) {
  const ScopedTimeScale timeScale(20);  // 60 s of latency last 3 s
  const std::string name = "Q8 sim latency test";
  sim::Device device(ProfileOf("latency=60000"));
  {
    sim::VirtualPorts ports(device, name);
    ProgramPorts program(name);
    ASSERT_TRUE(program.open());
    ASSERT_EQ(program.Ask(Hex("F0 52 00 6E 01 F7")), StatusHex(0));
    ASSERT_TRUE(program.Send(DirectSim::Erase(0x170000, 16)));
    EXPECT_TRUE(program.Take(0).empty()) << "the send completed before the answer";
    EXPECT_EQ(program.Take(1), std::vector<std::string>{StatusHex(0)});
  }
  timeScale.Restore();
  const auto record = device.Record();
  ASSERT_EQ(record.size(), 4u);
  EXPECT_GE(record[3].elapsed - record[2].elapsed, std::chrono::milliseconds(3000));
}

// A slow link holds the program's send until the whole message has crossed, as a real link's
// driver does, so that the program's wait for the answer starts only then; the device does not
// wait for the crossing a second time before it answers.
TEST(SimVirtualPorts, ALinkHoldsTheProgramsSendWhileTheMessageCrosses) {
  const std::string name = "Q8 sim link test";
  sim::Device device(ProfileOf("link=2"));  // 2 bytes a millisecond
  const std::vector<std::uint8_t> block =
      DirectSim::Write(0x4B000, std::vector<std::uint8_t>(4096));
  const auto crossing = std::chrono::milliseconds(block.size() / 2);
  {
    sim::VirtualPorts ports(device, name);
    ProgramPorts program(name);
    ASSERT_TRUE(program.open());
    ASSERT_EQ(program.Ask(Hex("F0 52 00 6E 01 F7")), StatusHex(0));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Send(block));
    EXPECT_GE(std::chrono::steady_clock::now() - start, crossing);
    EXPECT_EQ(program.Take(1), std::vector<std::string>{StatusHex(0)});
  }
  const auto record = device.Record();
  ASSERT_EQ(record.size(), 4u);
  EXPECT_FALSE(record[2].sent);
  EXPECT_LT(record[3].elapsed - record[2].elapsed, crossing);
}

// Unsolicited messages reach the program through its input as they would on a cable: the one
// without F0 is lost there, the others arrive before the answer.
TEST(SimVirtualPorts, NoiseReachesTheProgramBeforeTheAnswer) {
  const std::string name = "Q8 sim noise test";
  sim::Device device(ProfileOf("noise=1,seed=3"));
  sim::VirtualPorts ports(device, name);
  ProgramPorts program(name);
  ASSERT_TRUE(program.open());
  std::vector<std::string> expected, got;
  for (int i = 0; i < sim::kNoiseKinds; ++i) {
    ASSERT_TRUE(program.Send(DirectSim::Read(0x1000, 1)));
    ports.Drain();
  }
  for (const auto& m : device.Record()) {
    if (m.sent && m.bytes[0] == 0xF0) expected.push_back(ToHex(m.bytes));
  }
  EXPECT_EQ(expected.size(), 2u * sim::kNoiseKinds - 1);
  EXPECT_EQ(program.Take(expected.size()), expected);
}

}  // namespace
