/*
 * Drives CMidiIn through a virtual device and checks what ends up in its queue. Bytes sent by the
 * device fill the buffer that Start gave to the driver; the driver's message to the port turns
 * them into a SysexNode, which the tests read with Front and remove with Pop. Injected failures,
 * call counts and the number of heap blocks in use show that each path gives back what it took.
 * Delivery is not immediate, so the tests poll for entries, and wait a short while where nothing
 * may come.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "midi/MidiIn.h"
#include "midi_fixture.h"

namespace {

using namespace midi_test;

// A virtual device and a port on it; the device goes before the port, so that a buffer the
// driver still holds comes back while the port exists.
struct InFixture : ::testing::Test {
  void SetUp() override {
    plat::test::ResetCalls();
    plat::test::FailHeapAlloc(0);
    // Taken before the port allocates for a Start; the later heap checks compare with this number.
    heapBefore = plat::test::HeapBlocksInUse();
    device = plat::vmidi::Attach(Name(), nullptr);
    // Looked up after Attach, since the device has an index only once it is listed.
    port.m_deviceIndex = InIndex(Name());
  }
  // Runs before the members are destroyed, so the port's destructor does its work with no
  // allocation failure left armed.
  void TearDown() override {
    plat::test::ResetCalls();
    plat::test::FailHeapAlloc(0);
  }
  static std::string Name() {
    return "Test In";  // each test attaches its own device under this name
  }
  // A failed assertion returns from this helper only; the test itself goes on.
  void Send(const Bytes& bytes) { ASSERT_TRUE(device->Send(bytes.data(), bytes.size())); }
  // Takes `count` entries out of the queue, in order.
  std::vector<Bytes> Take(std::size_t count) {
    // Each pass drains the whole queue, so the result can hold more than `count` entries: Take(1)
    // with two waiting returns both. When the wait runs out it returns what came, and the caller's
    // comparison fails. The bytes are copied before Pop gives up the node.
    std::vector<Bytes> taken;
    Eventually([&] {
      while (SysexNode* node = port.Front()) {
        EXPECT_GE(node->length, 1u);
        taken.emplace_back(node->data, node->data + node->length);
        port.Pop();
      }
      return taken.size() >= count;
    });
    return taken;
  }

  std::size_t heapBefore = 0;
  std::shared_ptr<plat::vmidi::Device> device;
  CMidiIn port;
};

// On a port that was never started, Pop, Stop and Close all return 0 and the driver is not called.
TEST_F(InFixture, ConstructedStoppedAndEmpty) {
  EXPECT_EQ(port.m_handle, nullptr);
  EXPECT_EQ(port.m_header, nullptr);
  EXPECT_EQ(port.m_started, 0);
  EXPECT_EQ(port.m_sysexHead, nullptr);
  EXPECT_EQ(port.Front(), nullptr);
  EXPECT_EQ(port.Pop(), 0);
  EXPECT_EQ(port.Stop(), 0);
  EXPECT_EQ(port.Close(), 0);
  for (Call call : {Call::kMidiInStop, Call::kMidiInReset, Call::kMidiInClose})
    EXPECT_EQ(CallCount(call), 0u);
}

TEST_F(InFixture, StartGivesTheDriverOneBufferOf8192Bytes) {
  ASSERT_EQ(port.Start(), 1);
  EXPECT_EQ(port.m_started, 1);
  ASSERT_NE(port.m_header, nullptr);
  EXPECT_EQ(port.m_header->dwBufferLength, 8192u);
  EXPECT_NE(port.m_handle, nullptr);
  EXPECT_NE(MidiHeaderFlags(port.m_header) & MHDR_INQUEUE, 0u);
  for (Call call : {Call::kMidiInOpen, Call::kMidiInReset, Call::kMidiInPrepareHeader,
                    Call::kMidiInAddBuffer, Call::kMidiInStart})
    EXPECT_EQ(CallCount(call), 1u);
  // Stop returns 0 for a started port as well as for an idle one, so its result says nothing about
  // success; the checks below do.
  EXPECT_EQ(port.Stop(), 0);
  EXPECT_EQ(port.m_header, nullptr);
  EXPECT_EQ(port.m_started, 0);
  EXPECT_EQ(CallCount(Call::kMidiInClose), 1u);
  EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
}

TEST_F(InFixture, MessagesBecomeEntriesInArrivalOrder) {
  ASSERT_EQ(port.Start(), 1);
  // 4700 bytes fit in one buffer, and 8192 fill it exactly, which must give one entry and no empty
  // one after it.
  const std::vector<Bytes> messages = {Sysex(6), Sysex(4700, 3), Sysex(8192, 5), Sysex(7, 9)};
  for (const auto& m : messages) Send(m);
  EXPECT_EQ(Take(messages.size()), messages);
}

TEST_F(InFixture, LongMessageBecomesSeveralEntriesOnlyTheFirstWithF0) {
  ASSERT_EQ(port.Start(), 1);
  const Bytes message = Sysex(20000, 11);
  Send(message);
  const auto entries = Take(3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size(), 8192u);
  EXPECT_EQ(entries[1].size(), 8192u);
  // 20000 - 16384 = 3616 bytes are left for the third entry. A reader has to join entries until
  // one ends in F7.
  EXPECT_EQ(entries[2].size(), 20000u - 2 * 8192u);
  EXPECT_EQ(entries[0].front(), 0xF0);
  EXPECT_NE(entries[0].back(), 0xF7);
  EXPECT_NE(entries[1].front(), 0xF0);
  EXPECT_NE(entries[2].front(), 0xF0);
  EXPECT_EQ(entries[2].back(), 0xF7);
  Bytes joined;
  for (const auto& e : entries) joined.insert(joined.end(), e.begin(), e.end());
  EXPECT_EQ(joined, message);
}

TEST_F(InFixture, ShortMessagesNeverEnterTheQueue) {
  ASSERT_EQ(port.Start(), 1);
  Send({0x90, 0x40, 0x7F, 0xB0, 0x07, 0x64, 0xF8});
  // A marker: once this SysEx is in the queue, the short messages sent before it have been through
  // the driver too.
  Send(Sysex(5));
  EXPECT_EQ(Take(1), std::vector<Bytes>{Sysex(5)});
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(port.Front(), nullptr);
}

TEST_F(InFixture, StartOnAStartedPortKeepsItsDevice) {
  auto other = plat::vmidi::Attach(Name() + " other", nullptr);
  ASSERT_EQ(port.Start(), 1);
  // A new index has no effect while the port is started: the second Start returns 1 without
  // opening anything, and the other device's 10 bytes must not show up.
  port.m_deviceIndex = InIndex(Name() + " other");
  EXPECT_EQ(port.Start(), 1);
  EXPECT_EQ(CallCount(Call::kMidiInOpen), 1u);
  Send(Sysex(9));
  ASSERT_TRUE(other->Send(Sysex(10).data(), 10));
  EXPECT_EQ(Take(1), std::vector<Bytes>{Sysex(9)});
  port.Stop();
}

TEST_F(InFixture, EntriesSurviveStopAndStart) {
  ASSERT_EQ(port.Start(), 1);
  Send(Sysex(12));
  // Waits for the entry, as closing earlier could lose a message still on its way.
  ASSERT_TRUE(Eventually([&] { return port.Front() != nullptr; }));
  EXPECT_EQ(port.Close(), 1);
  EXPECT_NE(port.Front(), nullptr);
  ASSERT_EQ(port.Start(), 1);  // the same device opens again after Close
  Send(Sysex(13));
  EXPECT_EQ(Take(2), (std::vector<Bytes>{Sysex(12), Sysex(13)}));
}

TEST_F(InFixture, FailedStartLeavesAFreshPort) {
  const struct {
    Call call;
    const char* name;
  } failures[] = {{Call::kMidiInOpen, "midiInOpen"},
                  {Call::kMidiInReset, "midiInReset"},
                  {Call::kMidiInPrepareHeader, "midiInPrepareHeader"},
                  {Call::kMidiInAddBuffer, "midiInAddBuffer"},
                  {Call::kMidiInStart, "midiInStart"}};
  // Start fails at each driver call in turn and has to undo the steps before it. The failure is
  // used up by that one call, so the next Start succeeds.
  for (const auto& [call, name] : failures) {
    SCOPED_TRACE(std::string(name) + " fails");
    plat::test::ResetCalls();
    plat::test::FailCall(call, MMSYSERR_ERROR);
    EXPECT_EQ(port.Start(), 0);
    EXPECT_EQ(port.m_started, 0);
    EXPECT_EQ(port.m_header, nullptr);
    EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
    // The device was closed again: a normal start works at once.
    ASSERT_EQ(port.Start(), 1);
    Send(Sysex(8));
    EXPECT_EQ(Take(1), std::vector<Bytes>{Sysex(8)});
    port.Stop();
  }
}

TEST_F(InFixture, StartWithoutMemoryFails) {
  // Start allocates twice, and a skip of 0 or 1 makes the first or the second allocation fail.
  // Both come before midiInOpen, so no device has to be closed again.
  for (unsigned skip : {0u, 1u}) {
    plat::test::FailHeapAlloc(1, skip);
    EXPECT_EQ(port.Start(), 0);
    EXPECT_EQ(port.m_header, nullptr);
    EXPECT_EQ(CallCount(Call::kMidiInOpen), 0u);
    EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
  }
}

TEST_F(InFixture, DeliveryWithoutMemoryIsDroppedAndReceptionGoesOn) {
  ASSERT_EQ(port.Start(), 1);
  for (unsigned skip : {0u, 1u}) {  // the entry, then its bytes, cannot be had
    plat::test::FailHeapAlloc(1, skip);
    Send(Sysex(30));
    Send(Sysex(31, 2));
    // The 30 bytes are lost, but the 31 that follow arrive: the buffer went back to the driver
    // although no entry could be made. With a skip of 1 the entry exists already and must be
    // freed, which the heap check at the end shows.
    EXPECT_EQ(Take(1), std::vector<Bytes>{Sysex(31, 2)});
  }
  port.Stop();
  EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
}

TEST_F(InFixture, RejectedDeliveriesAddNothingAndKeepTheBuffer) {
  ASSERT_EQ(port.Start(), 1);
  // Buffers of the port's own kind, handed to the callback as a driver would.
  std::vector<char> bytes(16, 0x11);
  MIDIHDR header{};
  header.lpData = bytes.data();
  header.dwBufferLength = 16;
  struct Case {
    UINT message;
    DWORD flags;
    DWORD recorded;
  };
  const Case cases[] = {
      {MIM_LONGERROR, MHDR_DONE, 16},  // an error delivery
      {MIM_LONGDATA, 0, 16},           // not done
      {MIM_LONGDATA, MHDR_DONE, 0},    // empty, as a reset returns it
      {MIM_DATA, MHDR_DONE, 16},       // short messages are not kept
  };
  const unsigned addsBefore = CallCount(Call::kMidiInAddBuffer);
  for (const Case& c : cases) {
    // Marked as prepared in all cases, so that a rejection comes from the message, the done flag
    // or the length.
    header.dwFlags = c.flags | MHDR_PREPARED;
    header.dwBytesRecorded = c.recorded;
    port.OnDriverMessage(port.m_handle, c.message, reinterpret_cast<DWORD_PTR>(&header), 0);
  }
  EXPECT_EQ(port.Front(), nullptr);
  // A rejected buffer is not handed to the driver again, which also keeps this local header out of
  // its hands.
  EXPECT_EQ(CallCount(Call::kMidiInAddBuffer), addsBefore);
  port.Stop();
}

TEST_F(InFixture, FailingStopKeepsTheBufferTheDriverHolds) {
  ASSERT_EQ(port.Start(), 1);
  plat::test::FailCall(Call::kMidiInReset, MMSYSERR_ERROR);
  EXPECT_EQ(port.Stop(), 0);
  EXPECT_EQ(port.m_started, 0);
  EXPECT_EQ(port.m_header, nullptr);
  // With the reset refused, the driver still owns the buffer, so the port neither unprepares it
  // nor closes the handle. The two blocks counted below are the ones Start allocated.
  EXPECT_EQ(CallCount(Call::kMidiInUnprepareHeader), 0u);
  EXPECT_EQ(CallCount(Call::kMidiInClose), 0u);
  // Still the driver's: kept, not freed. The driver may go on writing into it.
  EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore + 2);
  // Restarts the driver behind the port's back, through the handle that is still open, so that
  // data arrives for a stopped port.
  midiInStart(port.m_handle);
  Send(Sysex(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port.Front(), nullptr);  // reception ended with the stop
  device->Detach();                  // hands the buffer back to a port that ignores it
}

TEST_F(InFixture, VanishedDeviceStopsCleanly) {
  ASSERT_EQ(port.Start(), 1);
  device->Detach();
  EXPECT_FALSE(device->Send(Sysex(4).data(), 4));
  // Close still returns 1 and gets the memory back although the device is gone.
  EXPECT_EQ(port.Close(), 1);
  EXPECT_EQ(port.m_header, nullptr);
  EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
  // The index now names no device.
  EXPECT_EQ(port.Start(), 0);
}

TEST_F(InFixture, DestructorEmptiesTheQueue) {
  {
    CMidiIn local;
    local.m_deviceIndex = InIndex(Name());
    ASSERT_EQ(local.Start(), 1);
    Send(Sysex(50));
    Send(Sysex(51));
    // Waits for two linked nodes, so that the destructor has a real list to free besides the
    // driver's buffer.
    ASSERT_TRUE(Eventually([&] {
      SysexNode* node = local.Front();
      return node != nullptr && node->next != nullptr;
    }));
  }
  EXPECT_EQ(plat::test::HeapBlocksInUse(), heapBefore);
}

TEST_F(InFixture, DeviceNames) {
  const std::string longest = "A Name Of Exactly 31 Characters";
  ASSERT_EQ(longest.size(), 31u);
  auto named = plat::vmidi::Attach(longest, nullptr);
  char name[40];
  // Filled with 'x' so that a missing terminator shows: 31 characters and the null need 32 bytes,
  // and a name left untouched would not compare equal to "".
  std::memset(name, 'x', sizeof name);
  EXPECT_GE(port.GetDeviceCount(), 2u);
  port.GetDeviceName(InIndex(longest), name);
  EXPECT_STREQ(name, longest.c_str());
  std::memset(name, 'x', sizeof name);
  port.GetDeviceName(port.GetDeviceCount(), name);  // no such device
  EXPECT_STREQ(name, "");
}

}  // namespace
