#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#include "midi/MidiOut.h"
#include "midi_fixture.h"
#include "scoped_state.h"

namespace {

using namespace midi_test;

struct OutFixture : ::testing::Test {
  void SetUp() override {
    plat::test::ResetCalls();
    device = plat::vmidi::Attach(Name(), [this](const std::uint8_t* data, std::size_t length) {
      const int now = ++active;
      if (now > 1) overlapped = true;
      {
        std::lock_guard guard(lock);
        received.emplace_back(data, data + length);
      }
      --active;
    });
  }
  void TearDown() override {
    plat::test::ResetCalls();
    timeScale.Restore();
  }
  static std::string Name() {
    return "Test Out";  // each test attaches its own device under this name
  }
  std::vector<Bytes> Received() {
    std::lock_guard guard(lock);
    return received;
  }
  static MIDIHDR HeaderFor(Bytes& bytes) {
    MIDIHDR header{};
    header.lpData = reinterpret_cast<char*>(bytes.data());
    header.dwBufferLength = static_cast<DWORD>(bytes.size());
    return header;
  }

  ScopedTimeScale timeScale;
  std::mutex lock;
  std::vector<Bytes> received;
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  std::shared_ptr<plat::vmidi::Device> device;
  CMidiOut port;
};

TEST_F(OutFixture, SendLongReturnsAfterTheBytesAreOutWithTheHeaderUnprepared) {
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  Bytes message = Sysex(4700);
  MIDIHDR header = HeaderFor(message);
  ASSERT_EQ(port.SendLong(&header), 1);
  EXPECT_EQ(Received(), std::vector<Bytes>{message});
  EXPECT_EQ(MidiHeaderFlags(&header) & (MHDR_DONE | MHDR_PREPARED | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_EQ(CallCount(Call::kMidiOutUnprepareHeader), 1u);
}

TEST_F(OutFixture, OpenWithTheSameIndexMakesNoPlatformCall) {
  auto other = plat::vmidi::Attach(Name() + " other", nullptr);
  const UINT index = OutIndex(Name());
  ASSERT_EQ(port.Open(index), 1);
  HMIDIOUT handle = port.m_handle;
  EXPECT_EQ(port.Open(index), 1);
  EXPECT_EQ(port.m_handle, handle);
  EXPECT_EQ(CallCount(Call::kMidiOutOpen), 1u);
  EXPECT_EQ(CallCount(Call::kMidiOutClose), 0u);
  // Another index closes the old device first.
  EXPECT_EQ(port.Open(OutIndex(Name() + " other")), 1);
  EXPECT_EQ(CallCount(Call::kMidiOutClose), 1u);
  EXPECT_EQ(CallCount(Call::kMidiOutOpen), 2u);
  EXPECT_EQ(port.m_deviceIndex, OutIndex(Name() + " other"));
}

TEST_F(OutFixture, FailedOpenLeavesThePortClosed) {
  const UINT index = OutIndex(Name());
  plat::test::FailCall(Call::kMidiOutOpen, MMSYSERR_ALLOCATED);
  EXPECT_EQ(port.Open(index), 0);
  EXPECT_EQ(port.m_handle, nullptr);
  EXPECT_EQ(port.m_deviceIndex, index);
  Bytes message = Sysex(10);
  MIDIHDR header = HeaderFor(message);
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(CallCount(Call::kMidiOutPrepareHeader), 0u);
  EXPECT_EQ(CallCount(Call::kMidiOutLongMsg), 0u);
  // The same index is tried again.
  EXPECT_EQ(port.Open(index), 1);
  EXPECT_EQ(CallCount(Call::kMidiOutOpen), 2u);
  EXPECT_EQ(port.SendLong(&header), 1);
}

TEST_F(OutFixture, MapperAndMissingDevicesFailToOpen) {
  EXPECT_EQ(port.Open(MIDI_MAPPER), 0);
  EXPECT_EQ(port.m_deviceIndex, MIDI_MAPPER);
  EXPECT_EQ(port.Open(port.GetDeviceCount()), 0);
  EXPECT_EQ(port.m_handle, nullptr);
}

TEST_F(OutFixture, CloseCountsThePortClosedWhateverTheDriverSays) {
  EXPECT_EQ(port.Close(), 0);
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  plat::test::FailCall(Call::kMidiOutClose, MMSYSERR_ERROR);
  EXPECT_EQ(port.Close(), 1);
  EXPECT_EQ(port.m_handle, nullptr);
  EXPECT_EQ(port.Close(), 0);
}

TEST_F(OutFixture, FailedPrepareOrSendReturnsZeroWithTheHeaderFree) {
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  Bytes message = Sysex(10);
  MIDIHDR header = HeaderFor(message);
  plat::test::FailCall(Call::kMidiOutPrepareHeader, MMSYSERR_NOMEM);
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(CallCount(Call::kMidiOutLongMsg), 0u);
  plat::test::FailCall(Call::kMidiOutLongMsg, MMSYSERR_ERROR);
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(CallCount(Call::kMidiOutUnprepareHeader), 1u);
  EXPECT_EQ(MidiHeaderFlags(&header) & MHDR_PREPARED, 0u);
  EXPECT_TRUE(Received().empty());
}

// A stalled device: the send gives up after its bound and takes the message back from the driver,
// asking again while the driver refuses, so that the caller may free it; the taken-back message
// never goes out, and the next one does.
struct TakeBackCase {
  const char* name;
  int refusedResets;  // resets that the driver refuses before it gives the buffer back
  unsigned resetsExpected;
};

class TakeBack : public OutFixture, public ::testing::WithParamInterface<TakeBackCase> {};

TEST_P(TakeBack, StalledDeviceMakesSendLongGiveUpWithTheBufferTakenBack) {
  const TakeBackCase& c = GetParam();
  timeScale.Set(1000.0);  // the 5 s bound passes in 5 ms
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  device->SetStalled(true);
  if (c.refusedResets > 0)
    plat::test::FailCall(Call::kMidiOutReset, MMSYSERR_ERROR,
                         static_cast<unsigned>(c.refusedResets));
  Bytes message = Sysex(4700);
  MIDIHDR header = HeaderFor(message);
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(CallCount(Call::kMidiOutReset), c.resetsExpected);
  // The driver no longer holds it, and it is unprepared: the caller may free it.
  EXPECT_EQ(MidiHeaderFlags(&header) & (MHDR_INQUEUE | MHDR_PREPARED), 0u);
  device->SetStalled(false);
  // The next send has its real bound: 5 ms would be too short for the driver's thread on a busy
  // machine.
  timeScale.Set(1.0);
  Bytes next = Sysex(7, 3);
  MIDIHDR nextHeader = HeaderFor(next);
  EXPECT_EQ(port.SendLong(&nextHeader), 1);
  EXPECT_EQ(Received(), std::vector<Bytes>{next});  // the taken-back message never went out
}

INSTANTIATE_TEST_SUITE_P(Resets, TakeBack,
                         ::testing::Values(TakeBackCase{"GivenBackAtOnce", 0, 1},
                                           TakeBackCase{"RefusedOnce", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that neither sends the message nor gives it back, however often it is reset: the send
// fails after its bounds instead of holding the port, so a Close waiting on another thread ends.
TEST_F(OutFixture, DriverThatKeepsTheBufferMakesSendLongFailAndLetsThePortGo) {
  timeScale.Set(1000.0);
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  device->SetStalled(true);
  plat::test::FailCall(Call::kMidiOutReset, MMSYSERR_ERROR, 1000);
  Bytes message = Sysex(4700);
  MIDIHDR header = HeaderFor(message);
  auto send = std::async(std::launch::async, [&] { return port.SendLong(&header); });
  ASSERT_TRUE(Eventually([] { return CallCount(Call::kMidiOutLongMsg) == 1; }));
  EXPECT_EQ(port.Close(), 1);  // waits for the lock that the send holds
  EXPECT_EQ(send.get(), 0);
  EXPECT_EQ(port.m_handle, nullptr);
  // Every try of the send, then the close's own request to hand the buffer back.
  EXPECT_EQ(CallCount(Call::kMidiOutReset), static_cast<unsigned>(kTakeBackTries) + 1);
  // The driver holds the port's copy: the caller's header never went to it.
  EXPECT_EQ(MidiHeaderFlags(&header) & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), 0u);
  EXPECT_TRUE(Received().empty());
}

// What the driver kept is the port's copy: the caller reuses and frees its buffer at once, and
// the kept message still goes out intact when the device takes data again. The handle that Close
// could not close then closes, and the device opens again and takes new messages.
TEST_F(OutFixture, KeptMessageGoesOutIntactOnceTheDeviceTakesDataAndThePortOpensAgain) {
  timeScale.Set(1000.0);
  const UINT index = OutIndex(Name());
  ASSERT_EQ(port.Open(index), 1);
  device->SetStalled(true);
  plat::test::FailCall(Call::kMidiOutReset, MMSYSERR_ERROR, 1000);
  const Bytes original = Sysex(4700, 5);
  {
    auto message = std::make_unique<Bytes>(original);
    MIDIHDR header = HeaderFor(*message);
    EXPECT_EQ(port.SendLong(&header), 0);
    std::fill(message->begin(), message->end(), std::uint8_t{0});
  }
  EXPECT_EQ(port.Close(), 1);
  // The old handle still holds the device while its driver holds the message.
  EXPECT_EQ(port.Open(index), 0);
  plat::test::ResetCalls();
  device->SetStalled(false);
  ASSERT_TRUE(Eventually([&] { return !Received().empty(); }));
  EXPECT_EQ(Received(), std::vector<Bytes>{original});
  timeScale.Set(1.0);  // the new send has its real bound, as in TakeBack
  ASSERT_EQ(port.Open(index), 1);
  Bytes next = Sysex(9, 6);
  MIDIHDR nextHeader = HeaderFor(next);
  EXPECT_EQ(port.SendLong(&nextHeader), 1);
  EXPECT_EQ(Received(), (std::vector<Bytes>{original, next}));
}

TEST_F(OutFixture, VanishedDeviceFailsSends) {
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  device->Detach();
  Bytes message = Sysex(10);
  MIDIHDR header = HeaderFor(message);
  EXPECT_EQ(port.SendLong(&header), 0);
  EXPECT_EQ(MidiHeaderFlags(&header) & MHDR_PREPARED, 0u);
  EXPECT_EQ(port.Close(), 1);
}

TEST_F(OutFixture, ConcurrentSendsNeverOverlap) {
  ASSERT_EQ(port.Open(OutIndex(Name())), 1);
  auto sender = [&](std::uint8_t seed) {
    for (int i = 0; i < 20; ++i) {
      Bytes message = Sysex(300, seed);
      MIDIHDR header = HeaderFor(message);
      EXPECT_EQ(port.SendLong(&header), 1);
    }
  };
  std::thread worker(sender, 1);
  sender(2);
  worker.join();
  const auto got = Received();
  EXPECT_EQ(got.size(), 40u);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(std::count(got.begin(), got.end(), Sysex(300, 1)), 20);
}

TEST_F(OutFixture, DeviceNames) {
  const std::string longest = "An Output Named With 31 Letters";
  ASSERT_EQ(longest.size(), 31u);
  auto named = plat::vmidi::Attach(longest, nullptr);
  char name[40];
  std::memset(name, 'x', sizeof name);
  port.GetDeviceName(OutIndex(longest), name);
  EXPECT_STREQ(name, longest.c_str());
  plat::test::FailCall(Call::kMidiOutGetDevCaps, MMSYSERR_NODRIVER);
  std::memset(name, 'x', sizeof name);
  port.GetDeviceName(0, name);
  EXPECT_STREQ(name, "");
}

}  // namespace
