// The virtual MIDI devices through the winmm calls: names, input buffers, output sends, stalls,
// detaching, and reopening while a driver thread is busy.
#include <windows.h>

#include <gtest/gtest.h>
#include <mmsystem.h>
#include <vmidi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmidi_fixture.h"

using namespace vmidi_test;

namespace {

// A name has at most 31 characters, number included. The long name is cut to 31 for the first
// device; for the second, " (2)" takes 4, which leaves 27 of the name.
TEST(VirtualMidi, NamesAreShortAndDuplicatesNumbered) {
  const std::string longName = "Name That Is Far Too Long For The List";  // 38 characters
  auto a = plat::vmidi::Attach("Dup Port", nullptr);
  auto b = plat::vmidi::Attach("Dup Port", nullptr);
  auto c = plat::vmidi::Attach("Dup Port", nullptr);
  auto d = plat::vmidi::Attach(longName, nullptr);
  auto e = plat::vmidi::Attach(longName, nullptr);
  const std::vector<std::string> expected = {"Dup Port", "Dup Port (2)", "Dup Port (3)",
                                             "Name That Is Far Too Long For T",
                                             "Name That Is Far Too Long F (2)"};
  for (const auto& names : {InNames(), OutNames()}) {
    // Compares the end of each list, as the machine's own devices may come first.
    ASSERT_GE(names.size(), 5u);
    const std::vector<std::string> tail(names.end() - 5, names.end());
    EXPECT_EQ(tail, expected);
    for (const auto& name : names) EXPECT_LE(name.size(), 31u);
  }
  // Indices are positions: after b leaves, c takes its place and its name.
  const UINT count = midiInGetNumDevs();
  b->Detach();
  EXPECT_EQ(midiInGetNumDevs(), count - 1);
  EXPECT_EQ(midiOutGetNumDevs(), count - 1);
  // The five test devices began at count - 5, so b was at count - 4 and c at count - 3. With b
  // gone, c moves down one, and its number is worked out anew from the duplicates still attached.
  EXPECT_EQ(InName(count - 4), "Dup Port (2)");
  MIDIINCAPSA caps;
  EXPECT_EQ(midiInGetDevCapsA(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

// Dropping the last pointer must be enough, without a call to Detach: the device list may not keep
// a device alive by itself.
TEST(VirtualMidi, DestroyingTheDeviceRemovesIt) {
  auto device = plat::vmidi::Attach("Short Lived", nullptr);
  EXPECT_NE(InIndex("Short Lived"), 0xFFFFu);
  device.reset();
  EXPECT_EQ(InIndex("Short Lived"), 0xFFFFu);
  EXPECT_EQ(OutIndex("Short Lived"), 0xFFFFu);
}

TEST(VirtualMidi, SysexArrivesInTheBufferOnADriverThread) {
  InputFixture f("In Basic");
  f.Add(8192);
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  const Bytes message = Sysex(100);
  f.Send(message);
  ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, 1));
  const auto got = f.recorder.Long();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, message);
  // In the callback the buffer already counts as finished and no longer queued. The mask leaves
  // out the other flags, such as MHDR_PREPARED.
  EXPECT_EQ(got[0].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(f.recorder.WithMessage(MIM_OPEN).size(), 1u);
}

// One buffer serves the whole message, as the callback hands it back after each part. With 16
// bytes of room, a message of 40 arrives as 16, 16 and 8. The case 16 in 16 shows that an exact
// fit brings no empty part after it.
TEST(VirtualMidi, LongSysexContinuesInTheNextBuffer) {
  struct Case {
    std::size_t bufferSize, messageSize;
    std::vector<std::size_t> parts;
  };
  const Case cases[] = {
      {16, 16, {16}},
      {16, 17, {16, 1}},
      {16, 40, {16, 16, 8}},
      {8192, 8192, {8192}},
      {8192, 20000, {8192, 8192, 3616}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageSize);
    // Made anew in each round: the last round's device is gone by then, so the name is free and
    // gets no number.
    InputFixture f("In Split");
    f.recorder.reAdd = true;
    f.Add(c.bufferSize);
    ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
    const Bytes message = Sysex(c.messageSize, 7);
    f.Send(message);
    ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, c.parts.size()));
    const auto got = f.recorder.Long();
    ASSERT_EQ(got.size(), c.parts.size());
    Bytes joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes.size(), c.parts[i]);
      // Only the first part begins with F0; a continuation starts with plain data, so a reader
      // must join the parts itself.
      EXPECT_EQ(got[i].bytes.front() == 0xF0, i == 0);
      joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
    }
    EXPECT_EQ(joined, message);
  }
}

// The messages are 10 to 29 bytes long and each fits one 64-byte buffer, so there is one delivery
// per message. Length and seed both change, so a swapped pair would show.
TEST(VirtualMidi, MessagesKeepTheirOrderAcrossBuffers) {
  InputFixture f("In Order");
  f.recorder.reAdd = true;
  f.Add(64);
  f.Add(64);
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  for (std::uint8_t i = 0; i < 20; ++i) f.Send(Sysex(10 + i, i));
  ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, 20));
  const auto got = f.recorder.Long();
  for (std::uint8_t i = 0; i < 20; ++i) EXPECT_EQ(got[i].bytes, Sysex(10 + i, i));
}

TEST(VirtualMidi, ResetHandsEveryBufferBackEmpty) {
  InputFixture f("In Reset");
  MIDIHDR* first = f.Add(256);
  MIDIHDR* second = f.Add(256);
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  // Half a message sits in the first buffer when the reset comes.
  f.Send({0xF0, 0x01, 0x02});
  // A part of a message causes no callback to wait for, so this gives the driver thread time to
  // take the three bytes in.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(midiInReset(f.handle), MMSYSERR_NOERROR);
  // Both came back before midiInReset returned.
  const auto got = f.recorder.Long();
  // The buffers come back in the order they were added. The half message is dropped: the first
  // buffer reports no bytes, just like the unused one.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].param1, reinterpret_cast<DWORD_PTR>(first));
  EXPECT_EQ(got[1].param1, reinterpret_cast<DWORD_PTR>(second));
  for (const auto& d : got) {
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_EQ(d.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  }
  // The fixture unprepares this header once more at its end and ignores the result.
  EXPECT_EQ(midiInUnprepareHeader(f.handle, first, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(MidiHeaderFlags(first) & MHDR_PREPARED, 0u);
}

// A SysEx that finds no buffer is dropped, not kept for a later one. Short messages need no
// buffer, so the note still arrives.
TEST(VirtualMidi, SysexWithoutABufferIsLost) {
  InputFixture f("In Lost");
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  f.Send(Sysex(30, 3));
  f.Send({0x90, 0x40, 0x7F});  // arrives after the SysEx: shows the SysEx was handled
  // Without this wait the buffer could be added in time for the first SysEx, and the test would
  // see two deliveries.
  ASSERT_TRUE(f.recorder.WaitFor(MIM_DATA, 1));
  f.Add(256);
  f.Send(Sysex(12, 5));
  ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, 1));
  const auto got = f.recorder.Long();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, Sysex(12, 5));
}

TEST(VirtualMidi, ShortMessagesComePackedWithRunningStatus) {
  InputFixture f("In Short");
  f.Add(64);
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  // Note on, running status, program change, a clock inside SysEx, then the SysEx's end.
  f.Send({0x90, 0x40, 0x7F, 0x41, 0x00, 0xC2, 0x05, 0xF0, 0x01, 0xF8, 0x02, 0xF7});
  // The SysEx ends last, so once it is delivered the short messages before it have been recorded
  // too.
  ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, 1));
  const auto data = f.recorder.WithMessage(MIM_DATA);
  ASSERT_EQ(data.size(), 4u);
  // The status is in the lowest byte, then the first and the second data byte: 90 40 7F gives
  // 0x7F4090. The next pair, 41 00, has no status of its own and takes over 90, which gives
  // 0x004190.
  EXPECT_EQ(data[0].param1, 0x7F4090u);
  EXPECT_EQ(data[1].param1, 0x004190u);
  EXPECT_EQ(data[2].param1, 0x05C2u);
  // The clock is delivered on its own and left out of the SysEx it interrupted.
  EXPECT_EQ(data[3].param1, 0xF8u);
  EXPECT_EQ(f.recorder.Long()[0].bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
}

// A buffer is queued from the beginning, so what drops the first message is the missing start. The
// first delivery must be the second message.
TEST(VirtualMidi, NothingArrivesBeforeStart) {
  InputFixture f("In Not Started");
  f.Add(64);
  f.Send(Sysex(10));
  // The bytes reach the driver thread asynchronously; give them ample time to be dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(midiInStart(f.handle), MMSYSERR_NOERROR);
  f.Send(Sysex(5, 9));
  ASSERT_TRUE(f.recorder.WaitFor(MIM_LONGDATA, 1));
  EXPECT_EQ(f.recorder.Long()[0].bytes, Sysex(5, 9));
}

TEST(VirtualMidi, InputCallErrors) {
  InputFixture f("In Errors");
  Buffer unprepared(64);
  EXPECT_EQ(midiInAddBuffer(f.handle, &unprepared.header, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
  MIDIHDR* header = f.Add(64);
  // Add has already queued this header, so it can be neither queued again nor unprepared, and the
  // port cannot be closed. The refused close leaves the handle usable, which the calls below and
  // the fixture's end rely on.
  EXPECT_EQ(midiInAddBuffer(f.handle, header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInUnprepareHeader(f.handle, header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInClose(f.handle), MIDIERR_STILLPLAYING);
  // A size smaller than a MIDIHDR is refused.
  EXPECT_EQ(midiInPrepareHeader(f.handle, header, 8), MMSYSERR_INVALPARAM);
  HMIDIIN second = nullptr;
  // One open handle per input: the fixture holds it. A failed open leaves the caller's handle as
  // it was.
  EXPECT_EQ(midiInOpen(&second, InIndex("In Errors"), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(midiInOpen(&second, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiInOpen(&second, midiInGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  // An address that was never handed out as a handle must be refused, even though it points at a
  // live object.
  EXPECT_EQ(midiInStart(reinterpret_cast<HMIDIIN>(&unprepared)), MMSYSERR_INVALHANDLE);
}

// All 4700 bytes must reach the receiver in one call: output is not cut into parts as input is by
// its buffers.
TEST(VirtualMidi, LongMessageCompletesOnTheDriverThread) {
  OutputFixture f("Out Basic");
  Bytes message = Sysex(4700);
  MIDIHDR header = HeaderFor(message);
  ASSERT_EQ(midiOutPrepareHeader(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutLongMsg(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_TRUE(f.WaitDone(header));
  EXPECT_EQ(midiOutUnprepareHeader(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  const auto received = f.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], message);
  // The receiver writes the thread id under this lock, on the other thread.
  std::lock_guard guard(f.lock);
  EXPECT_NE(f.receiverThread, std::this_thread::get_id());
}

TEST(VirtualMidi, StalledSendNeverCompletesUntilReset) {
  OutputFixture f("Out Stalled");
  f.device->SetStalled(true);
  Bytes message = Sysex(20);
  MIDIHDR header = HeaderFor(message);
  ASSERT_EQ(midiOutPrepareHeader(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutLongMsg(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(MidiHeaderFlags(&header) & MHDR_DONE, 0u);
  // While the driver holds the header, it can be neither unprepared nor left behind by closing the
  // port.
  EXPECT_EQ(midiOutUnprepareHeader(f.handle, &header, sizeof header), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiOutClose(f.handle), MIDIERR_STILLPLAYING);
  ASSERT_EQ(midiOutReset(f.handle), MMSYSERR_NOERROR);
  // Checked without waiting: the reset must mark the header done before it returns.
  EXPECT_EQ(MidiHeaderFlags(&header) & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_EQ(midiOutUnprepareHeader(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  // Taken back by the reset: the message never reaches the device.
  f.device->SetStalled(false);
  // A second message shows what became of the first. Had the reset left the first in the queue, it
  // would be received ahead of this one.
  Bytes next = Sysex(8, 4);
  MIDIHDR nextHeader = HeaderFor(next);
  midiOutPrepareHeader(f.handle, &nextHeader, sizeof nextHeader);
  ASSERT_EQ(midiOutLongMsg(f.handle, &nextHeader, sizeof nextHeader), MMSYSERR_NOERROR);
  ASSERT_TRUE(f.WaitDone(nextHeader));
  midiOutUnprepareHeader(f.handle, &nextHeader, sizeof nextHeader);
  EXPECT_EQ(f.Received(), std::vector<Bytes>{next});
}

// Lifting the stall is enough to send what is queued; the program makes no further call for it.
TEST(VirtualMidi, StalledSendResumesWhenTheDeviceTakesDataAgain) {
  OutputFixture f("Out Resume");
  f.device->SetStalled(true);
  Bytes message = Sysex(20);
  MIDIHDR header = HeaderFor(message);
  midiOutPrepareHeader(f.handle, &header, sizeof header);
  ASSERT_EQ(midiOutLongMsg(f.handle, &header, sizeof header), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(f.Received().empty());
  f.device->SetStalled(false);
  ASSERT_TRUE(f.WaitDone(header));
  midiOutUnprepareHeader(f.handle, &header, sizeof header);
  EXPECT_EQ(f.Received(), std::vector<Bytes>{message});
}

TEST(VirtualMidi, OutputCallErrors) {
  OutputFixture f("Out Errors");
  HMIDIOUT other = nullptr;
#ifndef _WIN32
  // Linux has no MIDI mapper; on Windows it is the system's.
  EXPECT_EQ(midiOutOpen(&other, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MIDIERR_NODEVICE);
#endif
  EXPECT_EQ(midiOutOpen(&other, OutIndex("Out Errors"), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  // Valid indexes end one below the count, so the count itself is the first bad one.
  EXPECT_EQ(midiOutOpen(&other, midiOutGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(other, nullptr);
  Bytes message = Sysex(4);
  MIDIHDR header = HeaderFor(message);
  // The header was filled in but not prepared, so it is refused before anything is queued.
  EXPECT_EQ(midiOutLongMsg(f.handle, &header, sizeof header), MIDIERR_UNPREPARED);
  EXPECT_EQ(midiOutLongMsg(reinterpret_cast<HMIDIOUT>(&header), &header, sizeof header),
            MMSYSERR_INVALHANDLE);
}

TEST(VirtualMidi, DetachedDeviceFailsLaterCallsWithoutHanging) {
  const std::string name = "Gone Device";
  Recorder recorder;
  // Stalled below, so that its send is still queued when the device goes.
  OutputFixture out(name);
  out.device->SetStalled(true);
  HMIDIIN in = nullptr;
  // Opened by hand, since an InputFixture would attach a second device of the same name.
  ASSERT_EQ(midiInOpen(&in, InIndex(name), reinterpret_cast<DWORD_PTR>(&Recorder::Proc),
                       reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  recorder.handle = in;
  recorder.reAdd = true;  // the callback's hand-back must fail cleanly
  Buffer buffer(64);
  midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR));
  midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR));
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  Bytes message = Sysex(10);
  MIDIHDR header = HeaderFor(message);
  midiOutPrepareHeader(out.handle, &header, sizeof header);
  ASSERT_EQ(midiOutLongMsg(out.handle, &header, sizeof header), MMSYSERR_NOERROR);

  // Nothing waits after this call: Detach must hand back the input buffer and the queued send
  // before it returns.
  out.device->Detach();
  EXPECT_EQ(OutIndex(name), 0xFFFFu);
  // The held input buffer came back empty, the queued send came back done.
  ASSERT_EQ(recorder.Long().size(), 1u);
  EXPECT_TRUE(recorder.Long()[0].bytes.empty());
  EXPECT_EQ(MidiHeaderFlags(&buffer.header) & MHDR_INQUEUE, 0u);
  EXPECT_EQ(MidiHeaderFlags(&header) & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_FALSE(out.device->Send(message.data(), message.size()));

  // Calls that need the device now report MMSYSERR_NODRIVER, while both handles stay valid until
  // they are closed. The output's is closed by its fixture.
  EXPECT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiInStart(in), MMSYSERR_NODRIVER);
  EXPECT_EQ(midiOutLongMsg(out.handle, &header, sizeof header), MMSYSERR_NODRIVER);
  // Releasing what the program holds still works, so nothing leaks.
  EXPECT_EQ(midiInStop(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInUnprepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutUnprepareHeader(out.handle, &header, sizeof header), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

TEST(VirtualMidi, DeviceMayDetachItselfFromItsReceiver) {
  // Declared before Attach because the receiver refers to it. It is assigned before the first
  // send, so the receiver never finds it null.
  std::shared_ptr<plat::vmidi::Device> device;
  std::atomic<int> calls{0};
  device = plat::vmidi::Attach("Self Detach", [&](const std::uint8_t*, std::size_t) {
    ++calls;
    // Detach must not wait for the driver thread to finish here, as it would be waiting for
    // itself.
    device->Detach();  // on the driver thread itself
  });
  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, OutIndex("Self Detach"), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Bytes first = Sysex(10), second = Sysex(12);
  MIDIHDR a = HeaderFor(first), b = HeaderFor(second);
  midiOutPrepareHeader(out, &a, sizeof a);
  midiOutPrepareHeader(out, &b, sizeof b);
  ASSERT_EQ(midiOutLongMsg(out, &a, sizeof a), MMSYSERR_NOERROR);
  // If the call comes before the detach, the message is accepted and must come back done but
  // undelivered. If it comes after, the call fails with MMSYSERR_NODRIVER. Both are right, and in
  // both the receiver runs once.
  const MMRESULT queued = midiOutLongMsg(out, &b, sizeof b);  // may race with the detach
  for (int i = 0; i < 5000 && (MidiHeaderFlags(&a) & MHDR_DONE) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(MidiHeaderFlags(&a) & MHDR_DONE, 0u);
  if (queued == MMSYSERR_NOERROR) {
    for (int i = 0; i < 5000 && (MidiHeaderFlags(&b) & MHDR_DONE) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(MidiHeaderFlags(&b) & MHDR_DONE, 0u);  // handed back, not sent
  } else {
    EXPECT_EQ(queued, MMSYSERR_NODRIVER);
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutUnprepareHeader(out, &a, sizeof a), MMSYSERR_NOERROR);
  // Works in either case: a send that was refused leaves the header prepared and not queued.
  EXPECT_EQ(midiOutUnprepareHeader(out, &b, sizeof b), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  device.reset();
}

// While the driver thread is busy (here in an input callback), a closed output port may still be
// referenced by work queued for it; the device's output must be free for the next open all the
// same, as it is once its handle is closed.
struct BlockingInput {
  std::mutex lock;
  std::condition_variable changed;
  // Both are guarded by lock. The callback sets entered, the test sets released.
  bool entered = false, released = false;
  static void CALLBACK Proc(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    // Other messages pass through, or the MIM_OPEN of the open itself could block with nobody to
    // release it.
    if (message != MIM_LONGDATA) return;
    auto* self = reinterpret_cast<BlockingInput*>(instance);
    std::unique_lock guard(self->lock);
    self->entered = true;
    self->changed.notify_all();
    // Waiting gives up the lock, so the test can take it to see entered and to set released.
    self->changed.wait(guard, [self] { return self->released; });
  }
};

TEST(VirtualMidi, ClosedOutputReopensAtOnceWhileTheDriverThreadIsBusy) {
  const std::string name = "Out Reopen";
  auto device = plat::vmidi::Attach(name, nullptr);
  BlockingInput input;
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, InIndex(name), reinterpret_cast<DWORD_PTR>(&BlockingInput::Proc),
                       reinterpret_cast<DWORD_PTR>(&input), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Buffer buffer(64);
  ASSERT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, OutIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

  const Bytes message = Sysex(10);
  ASSERT_TRUE(device->Send(message.data(), message.size()));
  {
    // Waits until the driver thread is truly held in the callback. Otherwise it could still work
    // off what is queued next, and the close would not be put to the test.
    std::unique_lock guard(input.lock);
    ASSERT_TRUE(
        input.changed.wait_for(guard, std::chrono::seconds(10), [&] { return input.entered; }));
  }
  device->SetStalled(false);  // queues work for the open output behind the busy callback
  EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  HMIDIOUT again = nullptr;
  // Expected, not asserted: if this fails, the test must still go on to release the driver thread.
  EXPECT_EQ(midiOutOpen(&again, OutIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  {
    std::lock_guard guard(input.lock);
    input.released = true;
  }
  input.changed.notify_all();
  if (again != nullptr) {
    EXPECT_EQ(midiOutClose(again), MMSYSERR_NOERROR);
  }
  // By now released is set, so a callback during the reset or the close cannot block.
  EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
  midiInUnprepareHeader(in, &buffer.header, sizeof(MIDIHDR));
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

// The device sends while the program closes its input: work queued for the closing port behind a
// busy driver thread (here the device's receiver, blocked) must not keep the device's input
// taken, as it is free once the handle is closed.
struct ClosingInput {
  // Not owned. The test fills in these three before it closes the input, and keeps what they point
  // to until the output is closed.
  plat::vmidi::Device* device = nullptr;
  HMIDIOUT out = nullptr;
  MIDIHDR* header = nullptr;
  Bytes message = Sysex(10);
  // On MIM_CLOSE, on the driver thread: a send whose delivery blocks the driver thread, then
  // bytes from the device, queued for the closing port behind it.
  static void CALLBACK Proc(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message != MIM_CLOSE) return;
    auto* self = reinterpret_cast<ClosingInput*>(instance);
    // This must come first: its delivery blocks the driver thread, so that the bytes sent next
    // stay queued for the closing port.
    midiOutLongMsg(self->out, self->header, sizeof(MIDIHDR));
    self->device->Send(self->message.data(), self->message.size());
  }
};

}  // namespace

TEST(VirtualMidi, ClosedInputReopensAtOnceWhileTheDriverThreadIsBusy) {
  const std::string name = "In Reopen";
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;
  // Holds the driver thread until the test sets released; the variables it refers to are guarded
  // by lock.
  auto device = plat::vmidi::Attach(name, [&](const std::uint8_t*, std::size_t) {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  });
  ClosingInput closing;
  closing.device = device.get();
  // Opened before the input, because the input's close callback sends through it.
  ASSERT_EQ(midiOutOpen(&closing.out, OutIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  Bytes sent = Sysex(8);
  MIDIHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(sent.data());
  header.dwBufferLength = static_cast<DWORD>(sent.size());
  ASSERT_EQ(midiOutPrepareHeader(closing.out, &header, sizeof header), MMSYSERR_NOERROR);
  closing.header = &header;
  HMIDIIN in = nullptr;
  ASSERT_EQ(midiInOpen(&in, InIndex(name), reinterpret_cast<DWORD_PTR>(&ClosingInput::Proc),
                       reinterpret_cast<DWORD_PTR>(&closing), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);

  // Runs ClosingInput::Proc with MIM_CLOSE. The close must succeed without waiting for the send
  // started there, whose receiver returns only after the release below.
  EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
  {
    std::unique_lock guard(lock);
    // From here on the receiver blocks the driver thread, so the next open must succeed with the
    // old port's work still waiting.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered; }));
  }
  HMIDIIN again = nullptr;
  EXPECT_EQ(midiInOpen(&again, InIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  {
    // Set under the lock, so the receiver cannot miss it between its check and its wait.
    std::lock_guard guard(lock);
    released = true;
  }
  changed.notify_all();
  if (again != nullptr) {
    EXPECT_EQ(midiInClose(again), MMSYSERR_NOERROR);
  }
  // The send finishes only after the receiver returns. Unpreparing its header sooner would fail
  // with MIDIERR_STILLPLAYING; the deadline keeps a lost send from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((MidiHeaderFlags(&header) & MHDR_DONE) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(midiOutUnprepareHeader(closing.out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutClose(closing.out), MMSYSERR_NOERROR);
}
