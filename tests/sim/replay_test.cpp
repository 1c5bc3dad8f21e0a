// The device that plays back a trace, driven directly: what it refuses to read, what it sends for
// each message and when, and how it ends at the first message that the trace does not hold.
#include "sim/replay.h"

#include <gtest/gtest.h>
#include <timescale.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device_files.h"
#include "hex.h"
#include "scoped_state.h"
#include "scratch_dir.h"

namespace {

std::unique_ptr<sim::Replay> ReplayOf(const std::string& text) {
  std::string error;
  auto trace = sim::ParseTrace(text, &error);
  EXPECT_TRUE(trace.has_value()) << error;
  return std::make_unique<sim::Replay>(trace.value_or(std::vector<sim::TraceLine>{}));
}

// What the replay sends, each message with the program's clock when it went.
class Sent {
 public:
  explicit Sent(sim::Replay& replay) {
    replay.SetSender([this](const std::uint8_t* data, std::size_t length) {
      std::lock_guard lock(mutex_);
      messages_.push_back({ToHex(data, length), plat::ScaledTickCount()});
    });
  }
  struct Message {
    std::string hex;
    std::uint32_t tick;
  };
  std::vector<Message> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> Hex() const {
    std::vector<std::string> hex;
    for (const Message& m : Messages()) hex.push_back(m.hex);
    return hex;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// The program's message, arrived now.
void Receive(sim::Replay& replay, const std::string& hex) {
  const std::vector<std::uint8_t> bytes = Hex(hex);
  replay.RecordReceived(bytes.data(), bytes.size());
  replay.Answer(bytes.data(), bytes.size(), plat::ScaledTickCount());
}

struct ParseCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ReplayParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReplayParseTest, RefusesAMalformedLineByItsNumber) {
  std::string error;
  EXPECT_FALSE(sim::ParseTrace(GetParam().text, &error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplayParseTest,
    ::testing::Values(ParseCase{"NoBytes", "0 out F0 01 F7\n5 in\n",
                                "line 2: expected the message's bytes after in"},
                      ParseCase{"NoDirection", "0 out F0 01 F7\n7\n",
                                "line 2: expected out or in after the milliseconds"},
                      ParseCase{"SimulatorLogDirection", "0 rx F0 01 F7\n",
                                "line 1: expected out or in after the milliseconds, not \"rx\""},
                      ParseCase{"NotMilliseconds", "0 out F0 01 F7\n1 in F0 F7\nx1 in F0 F7\n",
                                "line 3: expected the elapsed milliseconds, not \"x1\""},
                      ParseCase{"NegativeMilliseconds", "-3 out F0 F7\n",
                                "line 1: expected the elapsed milliseconds, not \"-3\""},
                      ParseCase{"OneDigitByte", "0 out F0 1 F7\n",
                                "line 1: expected a byte as two hexadecimal digits, not \"1\""},
                      ParseCase{"NotHexadecimal", "0 out F0 0G F7\n",
                                "line 1: expected a byte as two hexadecimal digits, not \"0G\""},
                      ParseCase{"ThreeDigits", "0 out F0 100 F7\n",
                                "line 1: expected a byte as two hexadecimal digits, not \"100\""},
                      ParseCase{"EmptyLine", "0 out F0 01 F7\n\n3 in F0 F7\n",
                                "line 2: expected ELAPSED_MS out|in HEX, not an empty line"},
                      ParseCase{"TimeGoesBack", "9 out F0 F7\n8 in F0 F7\n",
                                "line 2: 8 ms is earlier than the 9 ms of the line before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimReplay, ReadsWhatTheTraceWritesAlsoWithCrLf) {
  std::string error;
  const auto lines = sim::ParseTrace("12 out F0 7e 00 F7\r\n15 in F0 52 00 6E 00 00 F7\n", &error);
  ASSERT_TRUE(lines.has_value()) << error;
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].number, 1);
  EXPECT_EQ((*lines)[0].ms, 12u);
  EXPECT_TRUE((*lines)[0].out);
  EXPECT_EQ(ToHex((*lines)[0].bytes), "F0 7E 00 F7");
  EXPECT_EQ((*lines)[1].number, 2);
  EXPECT_EQ((*lines)[1].ms, 15u);
  EXPECT_FALSE((*lines)[1].out);
  EXPECT_EQ(ToHex((*lines)[1].bytes), "F0 52 00 6E 00 00 F7");
}

TEST(SimReplay, LoadNamesTheFileAndTheLine) {
  const ScratchDir scratch("q8replay");
  const std::string bad = (scratch.Path() / "bad.trace").string();
  const std::string empty = (scratch.Path() / "empty.trace").string();
  const std::string missing = (scratch.Path() / "missing.trace").string();
  std::ofstream(bad) << "0 out F0 01 F7\n2 in F0 00 F7\n4 ot F0 F7\n";
  std::ofstream(empty) << "";
  std::string error;
  EXPECT_EQ(sim::Replay::Load(bad, &error), nullptr);
  EXPECT_EQ(error, "the trace file " + bad +
                       ", line 3: expected out or in after the milliseconds, not \"ot\"");
  EXPECT_EQ(sim::Replay::Load(empty, &error), nullptr);
  EXPECT_EQ(error, "the trace file " + empty + " holds no message");
  EXPECT_EQ(sim::Replay::Load(missing, &error), nullptr);
  EXPECT_EQ(error.rfind("cannot read the trace file " + missing + ": ", 0), 0u) << error;
}

// The message of the next "out" line gets the "in" lines after it, in order, each as long after
// its arrival as recorded (of the program's clock: at 100 the 2 s of the last take 20 ms), and
// the next one gets its own. The log holds both sides.
TEST(SimReplay, AnswersTheNextOutLineWithItsInLinesAtTheirSpacing) {
  const ScopedTimeScale timeScale(100);
  auto replay = ReplayOf(
      "1000 out F0 52 00 6E 01 F7\n"
      "1000 in F0 52 00 6E 00 00 F7\n"
      "1500 in F0 52 00 6E 02 F7\n"
      "3000 in F0 7E 00 06 01 F7\n"
      "3200 out F0 52 00 6E 04 F7\n"
      "3210 in F0 52 00 6E 00 05 F7\n");
  replay->Log().KeepRecord(true);
  Sent sent(*replay);
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t arrival = plat::ScaledTickCount();
  Receive(*replay, "F0 52 00 6E 01 F7");
  const auto first = sent.Messages();
  Receive(*replay, "F0 52 00 6E 04 F7");
  const auto real = std::chrono::steady_clock::now() - start;
  timeScale.Restore();

  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].hex, "F0 52 00 6E 00 00 F7");
  EXPECT_EQ(first[1].hex, "F0 52 00 6E 02 F7");
  EXPECT_EQ(first[2].hex, "F0 7E 00 06 01 F7");
  EXPECT_GE(first[1].tick - arrival, 500u);
  EXPECT_GE(first[2].tick - arrival, 2000u);
  EXPECT_LT(real, std::chrono::milliseconds(1500)) << "the spacing went through the time scale";
  EXPECT_EQ(sent.Hex().back(), "F0 52 00 6E 00 05 F7");
  EXPECT_EQ(sent.Hex().size(), 4u);
  EXPECT_EQ(replay->Mismatch(), "");
  std::vector<std::string> logged;
  for (const auto& m : replay->Log().Record())
    logged.push_back((m.sent ? "tx " : "rx ") + ToHex(m.bytes));
  EXPECT_EQ(logged, (std::vector<std::string>{"rx F0 52 00 6E 01 F7", "tx F0 52 00 6E 00 00 F7",
                                              "tx F0 52 00 6E 02 F7", "tx F0 7E 00 06 01 F7",
                                              "rx F0 52 00 6E 04 F7", "tx F0 52 00 6E 00 05 F7"}));
}

constexpr const char* kTwoRequests =
    "0 out F0 52 00 6E 01 F7\n"
    "1 in F0 52 00 6E 00 00 F7\n"
    "2 out F0 52 00 6E 04 F7\n"
    "3 in F0 52 00 6E 00 00 F7\n"
    "3 in F0 52 00 6E 02 F7\n";

struct MismatchCase {
  const char* name;
  std::vector<std::string> messages;  // the program's, after the trace's first out line
  const char* report;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class ReplayMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

// The first message that is not the trace's next "out" line ends the replay: it is reported
// once, with the line, and nothing more is sent, not even for a message the trace holds next.
TEST_P(ReplayMismatchTest, EndsTheReplayAndSaysWhere) {
  const MismatchCase& c = GetParam();
  auto replay = ReplayOf(kTwoRequests);
  std::vector<std::string> reports;
  replay->OnMismatch([&](const std::string& text) { reports.push_back(text); });
  Sent sent(*replay);
  Receive(*replay, "F0 52 00 6E 01 F7");
  ASSERT_EQ(sent.Hex(), std::vector<std::string>{"F0 52 00 6E 00 00 F7"});
  for (const std::string& message : c.messages) Receive(*replay, message);
  Receive(*replay, "F0 52 00 6E 04 F7");
  Receive(*replay, "F0 52 00 6E 04 F7");
  EXPECT_EQ(reports, std::vector<std::string>{c.report});
  EXPECT_EQ(replay->Mismatch(), c.report);
  const std::size_t answered = c.messages.size() > 1 ? 3u : 1u;  // a first message that matched
  EXPECT_EQ(sent.Hex().size(), answered) << "nothing sent after the mismatch";
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ReplayMismatchTest,
    ::testing::Values(
        MismatchCase{"AByteDiffers",
                     {"F0 52 00 6E 05 F7"},
                     "replay: trace line 3: the program sent a message that differs at byte 4 "
                     "(trace 0x04, sent 0x05)\n"
                     "  trace: F0 52 00 6E 04 F7\n"
                     "  sent:  F0 52 00 6E 05 F7"},
        MismatchCase{"Shorter",
                     {"F0 52 00 6E"},
                     "replay: trace line 3: the program sent a message that differs at byte 4 "
                     "(trace 0x04, sent ends there)\n"
                     "  trace: F0 52 00 6E 04 F7\n"
                     "  sent:  F0 52 00 6E"},
        MismatchCase{"Longer",
                     {"F0 52 00 6E 04 F7 00"},
                     "replay: trace line 3: the program sent a message that differs at byte 6 "
                     "(trace ends there, sent 0x00)\n"
                     "  trace: F0 52 00 6E 04 F7\n"
                     "  sent:  F0 52 00 6E 04 F7 00"},
        // The last line is an "in" line: the report names it, where the trace ends.
        MismatchCase{"AfterTheTraceEnds",
                     {"F0 52 00 6E 04 F7", "F0 7E 00 06 01 F7"},
                     "replay: trace line 5: the trace ends, but the program sent: F0 7E 00 06 01 "
                     "F7"}),
    [](const auto& info) { return std::string(info.param.name); });

// "In" lines before the first "out" line go unasked, at their moments from the moment the
// replay is attached; the answer to a message that comes before they have gone follows them.
TEST(SimReplay, UnaskedMessagesBeforeTheFirstOutLineGoAtTheirMoments) {
  const ScopedTimeScale timeScale(100);
  constexpr const char* kTrace =
      "300 in F0 52 00 6E 00 00 F7\n"
      "800 in F0 52 00 6E 02 F7\n"
      "900 out F0 7E 00 06 01 F7\n"
      "900 in F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7\n";

  auto alone = ReplayOf(kTrace);
  const std::uint32_t start = plat::ScaledTickCount();
  Sent unasked(*alone);
  ASSERT_TRUE(WaitFor([&] { return unasked.Messages().size() == 2; }));
  const auto messages = unasked.Messages();
  EXPECT_EQ(messages[0].hex, "F0 52 00 6E 00 00 F7");
  EXPECT_EQ(messages[1].hex, "F0 52 00 6E 02 F7");
  EXPECT_GE(messages[0].tick - start, 300u);
  EXPECT_GE(messages[1].tick - start, 800u);

  auto asked = ReplayOf(kTrace);
  Sent sent(*asked);
  Receive(*asked, "F0 7E 00 06 01 F7");
  EXPECT_EQ(sent.Hex(), (std::vector<std::string>{"F0 52 00 6E 00 00 F7", "F0 52 00 6E 02 F7",
                                                  "F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7"}));
}

// Halt ends a wait at once and nothing more goes out: the ports close without waiting for the
// trace's spacing (here a minute, at the real time scale).
TEST(SimReplay, HaltEndsAWaitAtOnce) {
  const ScopedTimeScale timeScale(1);
  auto replay = ReplayOf("0 out F0 01 F7\n60000 in F0 02 F7\n");
  Sent sent(*replay);
  std::atomic<bool> answered{false};
  std::thread answering([&] {
    Receive(*replay, "F0 01 F7");
    answered = true;
  });
  ASSERT_TRUE(WaitFor([&] { return !replay->Log().Record().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(answered) << "still waiting";
  replay->Halt();
  EXPECT_TRUE(WaitFor([&] { return answered.load(); }, std::chrono::seconds(10)));
  answering.join();
  EXPECT_TRUE(sent.Hex().empty());
}

}  // namespace
