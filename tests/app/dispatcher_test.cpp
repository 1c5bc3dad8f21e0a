// The reply dispatcher: every kind of received message, fed through a virtual device into the
// window's input port, with what it answers on the wire and what it leaves for the worker.
#include "app/dispatcher.h"
#include <windows.h>

#include <gtest/gtest.h>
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

#include "app/H4sUpdatorDlg.h"
#include "hex.h"
#include "protocol/codecs.h"
#include "protocol/messages.h"
#include "scoped_product_state.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int32_t kBefore = 77;                // a status no message of the table produces
const char kSentinel[] = "F0 7E 00 06 01 F7";  // the device's Identity Request
const char kOwnReply[] = "F0 7E 00 06 02 52 00 00 00 00 31 30 30 30 F7";
const Bytes kData = {0x31, 0x2E, 0x32, 0x30};  // "1.20"

Bytes MemoryData(const Bytes& data, std::uint32_t crc) {
  Bytes m(msg::MemoryDataLength(static_cast<std::uint32_t>(data.size())));
  m.resize(msg::BuildMemoryData(m.data(), 0x6E, data.data(),
                                static_cast<std::uint32_t>(data.size()), crc));
  return m;
}
Bytes GoodMemoryData(const Bytes& data) {
  return MemoryData(data, Crc32(data.data(), static_cast<std::uint32_t>(data.size())));
}
Bytes With(Bytes m, std::size_t i, std::uint8_t v) {
  m[i] = v;
  return m;
}
Bytes Cut(Bytes m, std::size_t length) {
  m.resize(length);
  return m;
}
Bytes Ended(Bytes m) {
  m.push_back(0xF7);
  return m;
}

int FindDevice(UINT (*count)(), bool input, const std::string& name) {
  for (UINT i = 0; i < count(); ++i) {
    if (input) {
      MIDIINCAPSA caps{};
      if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
        return static_cast<int>(i);
    } else {
      MIDIOUTCAPSA caps{};
      if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
        return static_cast<int>(i);
    }
  }
  return -1;
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    device = plat::vmidi::Attach("Dispatch Test", [this](const std::uint8_t* d, std::size_t n) {
      std::lock_guard<std::mutex> lk(mutex);
      answers.emplace_back(d, d + n);
      answered.notify_all();
    });
    const int out = FindDevice(midiOutGetNumDevs, false, "Dispatch Test");
    const int in = FindDevice(midiInGetNumDevs, true, "Dispatch Test");
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    window = std::make_unique<CH4sUpdatorDlg>();
    ASSERT_EQ(window->m_midiOut.Open(static_cast<UINT>(out)), 1);
    window->m_midiIn.m_deviceIndex = static_cast<UINT>(in);
    ASSERT_EQ(window->m_midiIn.Start(), 1);
    deviceData.SetModelId(0x6E);
    deviceData.SetReadCount(0);
    window->m_replyStatus = kBefore;
    std::memset(window->m_deviceSignature, 0xAA, 4);
    std::memset(window->m_deviceRevision, 0xAA, 4);
  }
  void TearDown() override {
    window->m_midiIn.Close();
    window->m_midiOut.Close();
    window.reset();
    device.reset();
  }

  // The device sends `message`, as the answer to a request that waits now unless `ask` is false;
  // the dispatcher takes it off the input port's queue.
  void Feed(const Bytes& message, bool ask = true) {
    if (ask) window->BeginRequest();
    ASSERT_TRUE(device->Send(message.data(), message.size()));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!window->m_midiIn.Front() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_NE(window->m_midiIn.Front(), nullptr);
    window->DispatchReplies();
    ASSERT_EQ(window->m_midiIn.Front(), nullptr);
  }
  // Everything the program sent, up to and including the answer to a closing Identity Request.
  std::vector<std::string> AnswersThroughSentinel() {
    Feed(Hex(kSentinel), false);
    std::unique_lock<std::mutex> lk(mutex);
    answered.wait_for(lk, 10s,
                      [&] { return !answers.empty() && ToHex(answers.back()) == kOwnReply; });
    std::vector<std::string> out;
    for (const Bytes& a : answers) out.push_back(ToHex(a));
    answers.clear();
    return out;
  }
  bool Signalled() { return window->WaitForReply(0) == 0; }

  // The model ID and the read count that the tests set, put back after TearDown.
  ScopedDeviceData deviceData;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Bytes> answers;
  std::shared_ptr<plat::vmidi::Device> device;
  std::unique_ptr<CH4sUpdatorDlg> window;
};

struct Row {
  const char* name;
  Bytes message;
  int32_t status;      // m_replyStatus afterwards
  bool signal;         // the waiting worker wakes
  const char* answer;  // what the program sends back, or nullptr
};

TEST_F(Dispatcher, EachReceivedMessageAsATable) {
  const Bytes status00 = Hex("F0 52 00 6E 00 00 F7");
  const Row rows[] = {
      {"status 00", status00, 0, true, nullptr},
      {"status 0B after begin update", Hex("F0 52 00 6E 00 0B F7"), 11, true, nullptr},
      {"status 01", Hex("F0 52 00 6E 00 01 F7"), 1, true, nullptr},
      {"command 02", Hex("F0 52 00 6E 02 F7"), 0, true, nullptr},
      // Every message that the port delivers ends with F7, which then stands where a short
      // message's branch looks: a Status whose status byte is F7 is an error status.
      {"status ending where its status byte would be", Hex("F0 52 00 6E 00 F7"), 0xF7, true,
       nullptr},
      {"too short for a command", Hex("F0 52 00 F7"), kBefore, false, nullptr},
      {"no more than F0 F7", Hex("F0 F7"), kBefore, false, nullptr},
      {"identity reply too short for the signature", Hex("F0 7E 00 06 02 52 6E 00 F7"), kBefore,
       false, nullptr},
      {"memory data ending where its reply kind would be", Hex("F0 52 00 6E 60 F7"), kBefore, true,
       nullptr},
      {"memory data ending before its count", Hex("F0 52 00 6E 60 04 30 00 F7"), 1, true, nullptr},
      {"memory data cut short", Ended(Cut(GoodMemoryData(kData), 15)), 1, true, nullptr},
      {"command 01", Hex("F0 52 00 6E 01 F7"), kBefore, false, "F0 52 00 6E 00 00 F7"},
      {"command 04", Hex("F0 52 00 6E 04 F7"), kBefore, false, "F0 52 00 6E 00 00 F7"},
      {"command 05", Hex("F0 52 00 6E 05 F7"), kBefore, false, "F0 52 00 6E 00 00 F7"},
      {"command 03", Hex("F0 52 00 6E 03 F7"), kBefore, false, nullptr},
      {"command 06", Hex("F0 52 00 6E 06 F7"), kBefore, false, "F0 52 00 6E 00 01 F7"},
      {"command 0A", Hex("F0 52 00 6E 0A F7"), kBefore, false, "F0 52 00 6E 00 01 F7"},
      {"command 5F", Hex("F0 52 00 6E 5F F7"), kBefore, false, "F0 52 00 6E 00 01 F7"},
      {"command 61", Hex("F0 52 00 6E 61 F7"), kBefore, false, "F0 52 00 6E 00 01 F7"},
      {"command 7F", Hex("F0 52 00 6E 7F F7"), kBefore, false, "F0 52 00 6E 00 01 F7"},
      {"general information sub-ID 03", Hex("F0 7E 00 06 03 F7"), kBefore, false,
       "F0 52 00 6E 00 01 F7"},
      {"universal other than general information", Hex("F0 7E 00 07 01 F7"), kBefore, false,
       nullptr},
      {"another maker", Hex("F0 43 00 6E 00 00 F7"), kBefore, false, nullptr},
      {"memory data of another kind", With(GoodMemoryData(kData), 5, 0x05), kBefore, true, nullptr},
      {"memory data with another sub-command", With(GoodMemoryData(kData), 6, 0x31), 1, true,
       nullptr},
      {"memory data with a wrong CRC", MemoryData(kData, 0x12345678), 1, true, nullptr},
      {"memory data with a count beyond its bytes", With(GoodMemoryData(kData), 9, 0x05), 1, true,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    window->m_replyStatus = kBefore;
    deviceData.SetReadCount(0);
    Feed(row.message);
    EXPECT_EQ(window->m_replyStatus.load(), row.status);
    EXPECT_EQ(Signalled(), row.signal);
    EXPECT_EQ(g_readCount.load(), 0);
    std::vector<std::string> expected;
    if (row.answer) expected.push_back(row.answer);
    expected.push_back(kOwnReply);
    EXPECT_EQ(AnswersThroughSentinel(), expected);
  }
}

TEST_F(Dispatcher, IdentityReplyTakesSignatureAndRevision) {
  Feed(Hex("F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"));
  EXPECT_EQ(window->m_replyStatus.load(), 0);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(ToHex(window->m_deviceSignature, 4), "6E 00 08 00");
  EXPECT_EQ(ToHex(window->m_deviceRevision, 4), "53 49 4D 31");
  // A reply without bytes 10-13 carries no revision: the earlier device's mark is not kept.
  Feed(Hex("F0 7E 00 06 02 52 6E 00 18 00 F7"));
  EXPECT_EQ(ToHex(window->m_deviceSignature, 4), "6E 00 18 00");
  EXPECT_EQ(ToHex(window->m_deviceRevision, 4), "00 00 00 00");
  EXPECT_EQ(AnswersThroughSentinel(), std::vector<std::string>{kOwnReply});
}

TEST_F(Dispatcher, IdentityRequestIsAnsweredWithTheProgramsReplyAsStampedNow) {
  EXPECT_EQ(AnswersThroughSentinel(), std::vector<std::string>{kOwnReply});  // zero signature
  const ScopedIdentityReply identityReply;
  const BYTE accepted[4] = {0x6E, 0x00, 0x08, 0x00};
  identityReply.StoreSignature(accepted);
  Feed(Hex(kSentinel));
  const BYTE zero[4] = {};
  identityReply.StoreSignature(zero);
  const auto sent = AnswersThroughSentinel();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "F0 7E 00 06 02 52 6E 00 08 00 31 30 30 30 F7");
}

TEST_F(Dispatcher, MemoryDataIsTakenAndAppendedAfterEarlierData) {
  Feed(GoodMemoryData(kData));
  EXPECT_EQ(window->m_replyStatus.load(), 0);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(g_readCount.load(), 4);
  EXPECT_EQ(ToHex(g_deviceData + 4, 4), "31 2E 32 30");
  const Bytes more = {0xFF, 0x80, 0x00, 0x7F, 0x01, 0x02, 0x03, 0x04};  // bit 7 set too
  Feed(GoodMemoryData(more));
  EXPECT_EQ(g_readCount.load(), 12);
  EXPECT_EQ(ToHex(g_deviceData + 8, 8), "FF 80 00 7F 01 02 03 04");
}

TEST_F(Dispatcher, MemoryDataWithNoBytesAndTheEmptyCrcSucceedsAndAddsNothing) {
  const Bytes empty = Hex("F0 52 00 6E 60 04 30 00 00 00 00 7F 7F 7F 7F 0F F7");
  Feed(empty);
  EXPECT_EQ(window->m_replyStatus.load(), 0);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(g_readCount.load(), 0);
}

TEST_F(Dispatcher, MemoryDataThatWouldOverrunTheDataAreaIsRefused) {
  deviceData.SetReadCount(static_cast<int32_t>(kDeviceDataAreaSize) - 2);
  Feed(GoodMemoryData(kData));
  EXPECT_EQ(window->m_replyStatus.load(), 1);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(g_readCount.load(), static_cast<int32_t>(kDeviceDataAreaSize) - 2);
}

TEST_F(Dispatcher, AFailedCrcLeavesTheCountAndTheNextMessageOverwritesTheBytes) {
  Feed(MemoryData(kData, 0));
  EXPECT_EQ(window->m_replyStatus.load(), 1);
  EXPECT_EQ(g_readCount.load(), 0);
  const Bytes other = {0x31, 0x2E, 0x33, 0x30};
  Feed(GoodMemoryData(other));
  EXPECT_EQ(g_readCount.load(), 4);
  EXPECT_EQ(ToHex(g_deviceData + 4, 4), "31 2E 33 30");
}

// Every request expects one answer: only the first that comes while it waits counts, and an
// answer with no request waiting counts for none. Either way it writes nothing and wakes nobody.
TEST_F(Dispatcher, AnAnswerCountsOnlyForTheRequestThatWaitsAndOnlyTheFirstOne) {
  const Bytes first = Hex("F0 52 00 6E 00 05 F7");
  const std::vector<Bytes> others = {Hex("F0 52 00 6E 00 00 F7"), Hex("F0 52 00 6E 02 F7"),
                                     Hex("F0 7E 00 06 02 52 6E 00 18 00 53 49 4D 31 F7"),
                                     GoodMemoryData(kData), With(GoodMemoryData(kData), 5, 0x05)};
  window->BeginRequest();
  Feed(first, false);
  for (const Bytes& m : others) Feed(m, false);
  EXPECT_EQ(window->m_replyStatus.load(), 5);
  EXPECT_EQ(ToHex(window->m_deviceSignature, 4), "AA AA AA AA");
  EXPECT_EQ(g_readCount.load(), 0);
  EXPECT_TRUE(Signalled());

  // The request that waits next has had no answer: none of the earlier ones is left for it.
  window->BeginRequest();
  EXPECT_FALSE(Signalled());
  window->m_replyStatus = kBefore;
  for (const Bytes& m : others) Feed(m, false);
  EXPECT_EQ(window->m_replyStatus.load(), kBefore);
  EXPECT_EQ(g_readCount.load(), 0);
  window->BeginRequest();
  EXPECT_FALSE(Signalled());
}

// A sync request takes only the answer that matches it: a Memory Data of the count it asked for,
// or an Identity Reply. Every other answer is counted, not taken; and the device's own requests
// are still answered meanwhile.
TEST_F(Dispatcher, ASyncRequestTakesOnlyTheAnswerThatMatchesIt) {
  const Bytes status = Hex("F0 52 00 6E 00 05 F7");
  const Bytes command02 = Hex("F0 52 00 6E 02 F7");
  const Bytes identityReply = Hex("F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7");
  const Bytes fourBytes = GoodMemoryData(kData);
  const Bytes sevenBytes = GoodMemoryData({1, 2, 3, 4, 5, 6, 7});
  const Bytes sixBytes = GoodMemoryData({1, 2, 3, 4, 5, 6});
  struct Case {
    DWORD sync;
    Bytes taken;
    std::vector<Bytes> passed;
  } cases[] = {
      {7, sevenBytes, {status, command02, identityReply, fourBytes, sixBytes}},
      {CH4sUpdatorDlg::kSyncByIdentityReply,
       identityReply,
       {status, command02, fourBytes, sevenBytes}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync);
    window->m_replyStatus = kBefore;
    deviceData.SetReadCount(0);
    window->BeginRequest(c.sync);
    for (const Bytes& m : c.passed) {
      Feed(m, false);
      EXPECT_EQ(window->m_replyStatus.load(), kBefore) << ToHex(m);
    }
    EXPECT_EQ(g_readCount.load(), 0);
    EXPECT_EQ(AnswersThroughSentinel(), std::vector<std::string>{kOwnReply});
    window->BeginRequest(c.sync);
    EXPECT_FALSE(Signalled());
    window->BeginRequest(c.sync);
    Feed(c.taken, false);
    EXPECT_EQ(window->m_replyStatus.load(), 0);
    EXPECT_TRUE(Signalled());
    // The stretch before it had more answers than requests.
    EXPECT_TRUE(window->InDoubt());
    window->Trust();
  }
}

TEST_F(Dispatcher, AFragmentWithoutF0IsDropped) {
  // A message longer than the 8192-byte receive buffer arrives as two entries; the tail, which
  // here looks like a Status, begins without F0.
  Bytes longMessage(8192, 0x01);
  longMessage[0] = 0xF0;
  longMessage[1] = 0x43;
  const Bytes tail = Hex("52 00 6E 00 00 F7");
  longMessage.insert(longMessage.end(), tail.begin(), tail.end());
  const Bytes sentinel = Hex(kSentinel);
  ASSERT_TRUE(device->Send(longMessage.data(), longMessage.size()));
  ASSERT_TRUE(device->Send(sentinel.data(), sentinel.size()));
  // The sentinel's answer means that both earlier entries have been handled.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    window->DispatchReplies();
    std::lock_guard<std::mutex> lk(mutex);
    if (!answers.empty() || std::chrono::steady_clock::now() > deadline) break;
  }
  EXPECT_EQ(window->m_replyStatus.load(), kBefore);
  EXPECT_FALSE(Signalled());
  std::lock_guard<std::mutex> lk(mutex);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ToHex(answers[0]), kOwnReply);
}

}  // namespace
