// The simulator attached in process: the program's MIDI services see it under its name, and it
// answers what is sent to it through them.
#include "sim/virtual_ports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "mmsystem.h"
#include "protocol/codecs.h"
#include "sim_fixture.h"
#include "windows.h"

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

// The program's side: one input buffer and an output, as the updater opens them.
class ProgramPorts {
 public:
  explicit ProgramPorts(const std::string& name) {
    const auto in = InputIndex(name), out = OutputIndex(name);
    if (!in || !out) return;
    header_.lpData = buffer_;
    header_.dwBufferLength = sizeof buffer_;
    if (midiInOpen(&in_, *in, reinterpret_cast<DWORD_PTR>(&OnInput),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
        midiInPrepareHeader(in_, &header_, sizeof header_) != MMSYSERR_NOERROR ||
        midiInAddBuffer(in_, &header_, sizeof header_) != MMSYSERR_NOERROR ||
        midiInStart(in_) != MMSYSERR_NOERROR ||
        midiOutOpen(&out_, *out, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
      return;
    open_ = true;
  }
  ~ProgramPorts() {
    if (in_) {
      midiInReset(in_);
      midiInUnprepareHeader(in_, &header_, sizeof header_);
      midiInClose(in_);
    }
    if (out_) midiOutClose(out_);
  }
  bool open() const { return open_; }

  // Sends one message, waits until it is out, and returns the next message that comes back.
  std::optional<std::string> Ask(const std::vector<std::uint8_t>& bytes) {
    {
      std::lock_guard lock(mutex_);
      received_.reset();
    }
    std::vector<char> data(bytes.begin(), bytes.end());
    MIDIHDR out{};
    out.lpData = data.data();
    out.dwBufferLength = static_cast<DWORD>(data.size());
    if (midiOutPrepareHeader(out_, &out, sizeof out) != MMSYSERR_NOERROR ||
        midiOutLongMsg(out_, &out, sizeof out) != MMSYSERR_NOERROR)
      return std::nullopt;
    while (!(MidiHeaderFlags(&out) & MHDR_DONE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    midiOutUnprepareHeader(out_, &out, sizeof out);
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return received_.has_value(); });
    return received_;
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
      self->received_ =
          ToHex(reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBytesRecorded);
    }
    self->arrived_.notify_all();
    midiInAddBuffer(self->in_, header, sizeof *header);
  }

  HMIDIIN in_ = nullptr;
  HMIDIOUT out_ = nullptr;
  char buffer_[8192];
  MIDIHDR header_{};
  bool open_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::string> received_;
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

}  // namespace
