#include <windows.h>

#include <gtest/gtest.h>
#include <hostext.h>
#include <miditrace.h>
#include <mmsystem.h>
#include <timescale.h>
#include <vmidi.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "scoped_state.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sysex(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

UINT InIndex(const std::string& name) {
  for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
    MIDIINCAPSA caps{};
    if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return 0xFFFF;
}

UINT OutIndex(const std::string& name) {
  for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return i;
  }
  return 0xFFFF;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One line of a trace: its stamp and the rest ("out F0 ... F7").
struct Line {
  long long ms = -1;
  std::string rest;
};

// Every line of the trace file; a line that is not "MS out|in HEX" fails the test.
std::vector<Line> ReadTrace(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the last line is cut off";
  }
  static const std::regex kLine("([0-9]+) ((out|in) [0-9A-F]{2}( [0-9A-F]{2})*)");
  std::vector<Line> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      ADD_FAILURE() << "malformed trace line: " << line;
      continue;
    }
    lines.push_back({std::stoll(match[1]), match[2]});
  }
  return lines;
}

std::vector<std::string> Rests(const std::vector<Line>& lines) {
  std::vector<std::string> rests;
  for (const Line& line : lines) rests.push_back(line.rest);
  return rests;
}

std::string Out(const Bytes& bytes) { return "out " + ToHex(bytes); }
std::string In(const Bytes& bytes) { return "in " + ToHex(bytes); }

// A virtual device with both of the program's ports open on it. The device answers each message
// it gets with `answer(message)` unless that is empty; the program's input callback records what
// arrives and hands each filled buffer straight back.
class Loop {
 public:
  using Answer = std::function<Bytes(const Bytes&)>;

  Loop(const std::string& name, std::size_t bufferSize, Answer answer = nullptr)
      : answer_(std::move(answer)) {
    device_ = plat::vmidi::Attach(name, [this](const std::uint8_t* data, std::size_t length) {
      const Bytes message(data, data + length);
      if (answer_) {
        const Bytes reply = answer_(message);
        if (!reply.empty()) device_->Send(reply.data(), reply.size());
      }
      std::lock_guard guard(lock_);
      received_.push_back(message);
    });
    EXPECT_EQ(midiInOpen(&in_, InIndex(name), reinterpret_cast<DWORD_PTR>(&Loop::Proc),
                         reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (int i = 0; i < 4; ++i) {
      buffers_.emplace_back(bufferSize);
      headers_.push_back(std::make_unique<MIDIHDR>());
      MIDIHDR* header = headers_.back().get();
      header->lpData = buffers_.back().data();
      header->dwBufferLength = static_cast<DWORD>(bufferSize);
      EXPECT_EQ(midiInPrepareHeader(in_, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      EXPECT_EQ(midiInAddBuffer(in_, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutOpen(&out_, OutIndex(name), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  }

  ~Loop() {
    midiOutReset(out_);
    midiOutClose(out_);
    midiInReset(in_);
    for (auto& header : headers_) midiInUnprepareHeader(in_, header.get(), sizeof(MIDIHDR));
    midiInClose(in_);
  }

  // Sends the messages from the calling thread and waits until the device has each of them.
  void Send(const std::vector<Bytes>& messages) {
    std::vector<Bytes> copies = messages;
    std::vector<MIDIHDR> headers(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      headers[i].lpData = reinterpret_cast<char*>(copies[i].data());
      headers[i].dwBufferLength = static_cast<DWORD>(copies[i].size());
      ASSERT_EQ(midiOutPrepareHeader(out_, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(midiOutLongMsg(out_, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    for (MIDIHDR& header : headers) {
      for (int i = 0; i < 10000 && (MidiHeaderFlags(&header) & MHDR_DONE) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_NE(MidiHeaderFlags(&header) & MHDR_DONE, 0u) << "a send never completed";
      midiOutUnprepareHeader(out_, &header, sizeof(MIDIHDR));
    }
  }
  void Send(const Bytes& message) { Send(std::vector<Bytes>{message}); }

  // Bytes that arrive at the program's input port as if from the cable.
  void Arrive(const Bytes& bytes) { ASSERT_TRUE(device_->Send(bytes.data(), bytes.size())); }

  // Waits (generously) until `buffers` filled buffers and `shorts` short messages arrived.
  bool WaitFor(std::size_t buffers, std::size_t shorts = 0) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10),
                             [&] { return filled_.size() >= buffers && shorts_.size() >= shorts; });
  }

  std::vector<Bytes> Filled() {
    std::lock_guard guard(lock_);
    return filled_;
  }
  std::vector<Bytes> Received() {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  static void CALLBACK Proc(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR p1,
                            DWORD_PTR) {
    auto* self = reinterpret_cast<Loop*>(instance);
    if (message != MIM_LONGDATA && message != MIM_DATA) return;
    {
      std::lock_guard guard(self->lock_);
      if (message == MIM_DATA) {
        self->shorts_.push_back(static_cast<DWORD>(p1));
      } else {
        auto* header = reinterpret_cast<MIDIHDR*>(p1);
        if (header->dwBytesRecorded == 0) return;  // handed back by a reset
        self->filled_.emplace_back(header->lpData, header->lpData + header->dwBytesRecorded);
        midiInAddBuffer(handle, header, sizeof(MIDIHDR));
      }
    }
    self->changed_.notify_all();
  }

  const Answer answer_;
  std::shared_ptr<plat::vmidi::Device> device_;
  HMIDIIN in_ = nullptr;
  HMIDIOUT out_ = nullptr;
  std::vector<std::vector<char>> buffers_;
  std::vector<std::unique_ptr<MIDIHDR>> headers_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Bytes> received_;
  std::vector<Bytes> filled_;
  std::vector<DWORD> shorts_;
};

// The device's answer to a request: the request's bytes with the second one replaced by 0x11.
Bytes Reply(const Bytes& request) {
  Bytes reply = request;
  reply[1] = 0x11;
  return reply;
}

class MidiTrace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }
  void TearDown() override { plat::trace::Stop(); }

  std::filesystem::path File(const std::string& name) const { return dir_.Path() / name; }
  void StartTrace(const std::filesystem::path& path) {
    std::string error;
    ASSERT_TRUE(plat::trace::Start(path.string(), &error)) << error;
  }

  ScratchDir dir_{"miditrace"};
};

TEST_F(MidiTrace, EachSendAndAnswerIsOneLineInTheOrderTheyPassed) {
  Loop loop("Trace Answers", 256, Reply);
  const auto path = File("trace.txt");
  StartTrace(path);
  std::vector<std::string> expected;
  for (std::uint8_t round = 0; round < 3; ++round) {
    const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, round, 0xF7};
    loop.Send(request);
    ASSERT_TRUE(loop.WaitFor(round + 1u));
    expected.push_back(Out(request));
    expected.push_back(In(Reply(request)));
  }
  plat::trace::Stop();
  const auto lines = ReadTrace(path);
  EXPECT_EQ(Rests(lines), expected);
  // The format itself, spelled out once.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rest, "out F0 7E 7F 06 00 F7");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i - 1].ms, lines[i].ms);
}

TEST_F(MidiTrace, EveryBufferAndShortMessageTheProgramGetsIsALine) {
  Loop loop("Trace Buffers", 16);
  const auto path = File("trace.txt");
  StartTrace(path);
  const Bytes sysex = Sysex(40, 3);
  // Note on with running status, a SysEx that fills two and a half buffers, a program change.
  Bytes cable = {0x90, 0x40, 0x7F, 0x41, 0x00};
  cable.insert(cable.end(), sysex.begin(), sysex.end());
  cable.insert(cable.end(), {0xC2, 0x05});
  loop.Arrive(cable);
  ASSERT_TRUE(loop.WaitFor(3, 3));
  plat::trace::Stop();
  const Bytes first(sysex.begin(), sysex.begin() + 16);
  const Bytes second(sysex.begin() + 16, sysex.begin() + 32);
  const Bytes third(sysex.begin() + 32, sysex.end());
  EXPECT_EQ(loop.Filled(), (std::vector<Bytes>{first, second, third}));
  EXPECT_EQ(Rests(ReadTrace(path)),
            (std::vector<std::string>{"in 90 40 7F", "in 90 41 00", In(first), In(second),
                                      In(third), "in C2 05"}));
}

TEST_F(MidiTrace, NothingIsWrittenWhileNoTraceRuns) {
  plat::trace::Stop();  // never started: nothing to do
  Loop loop("Trace Idle", 256, Reply);
  const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

  const auto stopped = File("stopped.txt");
  std::ofstream(stopped) << "left from before\n";
  StartTrace(stopped);
  EXPECT_EQ(ReadFile(stopped), "");  // emptied by Start
  plat::trace::Stop();
  plat::trace::Stop();
  loop.Send(request);
  ASSERT_TRUE(loop.WaitFor(1));
  EXPECT_EQ(loop.Received(), std::vector<Bytes>{request});
  EXPECT_EQ(ReadFile(stopped), "");

  // A new trace holds only what passed after it started.
  const auto next = File("next.txt");
  StartTrace(next);
  loop.Send(request);
  ASSERT_TRUE(loop.WaitFor(2));
  plat::trace::Stop();
  EXPECT_EQ(Rests(ReadTrace(next)), (std::vector<std::string>{Out(request), In(Reply(request))}));
  EXPECT_EQ(ReadFile(stopped), "");
}

TEST_F(MidiTrace, StartOnAnUnwritablePathFailsWithTheReason) {
  const auto missing = File("no such folder") / "trace.txt";
  std::string error;
  EXPECT_FALSE(plat::trace::Start(missing.string(), &error));
  EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;

  error.clear();
  EXPECT_FALSE(plat::trace::Start(dir_.Path().string(), &error));
  EXPECT_NE(error.find(dir_.Path().string()), std::string::npos) << error;
  // Windows opens no folder as a file: it refuses access.
#ifdef _WIN32
  EXPECT_NE(error.find(std::strerror(EACCES)), std::string::npos) << error;
#else
  EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
#endif
  EXPECT_FALSE(plat::trace::Start(missing.string(), nullptr));

  // A failed Start leaves no trace running, not even one that ran before it.
  const auto earlier = File("earlier.txt");
  StartTrace(earlier);
  EXPECT_FALSE(plat::trace::Start(missing.string(), &error));
  Loop loop("Trace Unwritable", 256, Reply);
  loop.Send({0xF0, 0x01, 0xF7});
  ASSERT_TRUE(loop.WaitFor(1));
  plat::trace::Stop();
  EXPECT_EQ(ReadFile(earlier), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A trace that the file cannot take ends with the reason; the next one starts clean.
TEST_F(MidiTrace, StopSaysWhenLinesCouldNotBeWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "no device that is always full";
#else
  Loop loop("Trace Full", 256, Reply);
  StartTrace("/dev/full");
  loop.Send({0xF0, 0x01, 0xF7});
  ASSERT_TRUE(loop.WaitFor(1));
  std::string error;
  EXPECT_FALSE(plat::trace::Stop(&error));
  EXPECT_EQ(error, std::string("cannot write the trace file /dev/full: ") + std::strerror(ENOSPC));

  const auto next = File("next.txt");
  StartTrace(next);
  loop.Send({0xF0, 0x02, 0xF7});
  ASSERT_TRUE(loop.WaitFor(2));
  error.clear();
  EXPECT_TRUE(plat::trace::Stop(&error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadTrace(next).size(), 2u);
  EXPECT_TRUE(plat::trace::Stop(&error)) << "none runs";
#endif
}

TEST_F(MidiTrace, LinesFromConcurrentThreadsStayWholeAndInOrder) {
  // Two program threads send at once while the answers to one of them arrive on a driver
  // thread; messages of different lengths make any mixing of lines show.
  constexpr int kCount = 1000;
  auto numbered = [](std::size_t length, std::uint8_t seed, int n) {
    Bytes message = Sysex(length, seed);
    message[1] = static_cast<std::uint8_t>(n >> 7);
    message[2] = static_cast<std::uint8_t>(n & 0x7F);
    return message;
  };
  std::vector<Bytes> a, b;
  for (int n = 0; n < kCount; ++n) {
    a.push_back(numbered(150, 5, n));
    b.push_back(numbered(47, 9, n));
  }
  Loop loopA("Trace Thread A", 256, Reply);
  Loop loopB("Trace Thread B", 128);
  const auto path = File("trace.txt");
  StartTrace(path);
  // Both start at once. A gate of a mutex and a condition variable, not std::latch: the Windows
  // build's std::latch (an atomic wait without a futex) has been seen never to wake its waiters.
  std::mutex gateLock;
  std::condition_variable gate;
  int arrived = 0;
  auto arriveAndWait = [&] {
    std::unique_lock lock(gateLock);
    if (++arrived == 2) gate.notify_all();
    gate.wait(lock, [&] { return arrived == 2; });
  };
  std::thread threadA([&] {
    arriveAndWait();
    loopA.Send(a);
  });
  std::thread threadB([&] {
    arriveAndWait();
    loopB.Send(b);
  });
  threadA.join();
  threadB.join();
  ASSERT_TRUE(loopA.WaitFor(kCount));
  plat::trace::Stop();

  const auto lines = ReadTrace(path);
  ASSERT_EQ(lines.size(), 3u * kCount);
  std::size_t nextOutA = 0, nextInA = 0, nextOutB = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].rest);
    if (i > 0) {
      EXPECT_LE(lines[i - 1].ms, lines[i].ms);
    }
    if (nextOutA < a.size() && lines[i].rest == Out(a[nextOutA])) {
      ++nextOutA;
    } else if (nextInA < nextOutA && lines[i].rest == In(Reply(a[nextInA]))) {
      ++nextInA;  // an answer never shows before its request
    } else if (nextOutB < b.size() && lines[i].rest == Out(b[nextOutB])) {
      ++nextOutB;
    } else {
      ADD_FAILURE() << "line " << i << " is out of order or unknown";
    }
  }
  EXPECT_EQ(nextOutA, a.size());
  EXPECT_EQ(nextInA, a.size());
  EXPECT_EQ(nextOutB, b.size());
}

// The stamps count the program's own milliseconds, real time times the time scale: a wait of
// 1 s shows as at least 1000 ms at 100, where it takes 10 ms, and no stamp runs ahead of the
// real time that passed times the scale. At 1 they are real milliseconds.
TEST_F(MidiTrace, StampsCountTheProgramsOwnMillisecondsSinceStart) {
  using Clock = std::chrono::steady_clock;
  const ScopedTimeScale timeScale(100);
  Loop loop("Trace Clock", 256);
  const auto path = File("trace.txt");
  const auto before = Clock::now();
  StartTrace(path);
  plat::ScaledSleep(1000);
  loop.Send({0xF0, 0x02, 0xF7});
  const std::chrono::duration<double, std::milli> real = Clock::now() - before;
  timeScale.Set(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  loop.Send({0xF0, 0x03, 0xF7});
  plat::trace::Stop();
  const auto lines = ReadTrace(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rest, "out F0 02 F7");
  EXPECT_GE(lines[0].ms, 1000);
  EXPECT_LE(lines[0].ms, static_cast<long long>(real.count() * 100) + 1);
  EXPECT_GE(lines[1].ms - lines[0].ms, 30);
}

}  // namespace
