// --sim-replay through the real executable: a trace recorded from a faulty simulator run plays
// back as the device, to the same outcome and the same messages on the wire; and a program that
// sends what the trace does not hold next is told where.
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "cli_output.h"

namespace {

// A trace's messages without their stamps: "out HEX" and "in HEX", one a line.
std::vector<std::string> Wire(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// The messages of one side of a simulator log (--sim-log): "rx" or "tx", without "rx ".
std::vector<std::string> Logged(const std::string& log, const std::string& direction) {
  std::vector<std::string> messages;
  for (const std::string& line : Wire(log))
    if (line.rfind(direction + " ", 0) == 0) messages.push_back(line.substr(3));
  return messages;
}

std::vector<std::string> Side(const std::vector<std::string>& wire, const std::string& direction) {
  std::vector<std::string> messages;
  for (const std::string& line : wire)
    if (line.rfind(direction + " ", 0) == 0) messages.push_back(line.substr(direction.size() + 1));
  return messages;
}

// Whether the wire holds lines that start with `shows`, one after the other; an empty last
// item stands for the trace's end.
bool Shows(const std::vector<std::string>& wire, const std::vector<std::string>& shows) {
  for (std::size_t at = 0; at < wire.size(); ++at) {
    std::size_t k = 0;
    for (; k < shows.size(); ++k) {
      if (shows[k].empty() ? at + k != wire.size()
                           : at + k >= wire.size() || wire[at + k].rfind(shows[k], 0) != 0)
        break;
    }
    if (k == shows.size()) return true;
  }
  return false;
}

struct RoundTrip {
  const char* name;
  const char* profile;
  const char* command;
  const char* scale;
  // What the recording must show for the case to be the one it says: the starts of consecutive
  // lines of the trace.
  std::vector<std::string> shows;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ReplayRoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTrip> {};

// The replay's run ends as the recorded one did, with the same texts and exit status, and the
// program sends and receives the same messages in the same order. The replay's --sim-log holds
// what it received and sent.
TEST_P(ReplayRoundTrip, EndsAsTheRecordedRunWithTheSameMessages) {
  const RoundTrip& c = GetParam();
  const fs::path recorded = dir / "recorded.trace", replayed = dir / "replayed.trace",
                 log = dir / "replay.log";
  const std::string scale = std::string(" --time-scale ") + c.scale + " ";
  const Result first = Run("--simulate=" + std::string(c.profile) + scale + "--trace '" +
                           recorded.string() + "' " + c.command);
  const std::vector<std::string> wire = Wire(Slurp(recorded));
  ASSERT_TRUE(Shows(wire, c.shows)) << "the recording is not the case it stands for";

  const Result again = Run("--sim-replay '" + recorded.string() + "'" + scale + "--trace '" +
                           replayed.string() + "' --sim-log '" + log.string() + "' " + c.command);
  EXPECT_EQ(again.code, first.code) << again.err;
  EXPECT_EQ(WithoutTimes(again.out), WithoutTimes(first.out));
  EXPECT_EQ(again.err, first.err);
  const std::vector<std::string> replayedWire = Wire(Slurp(replayed));
  EXPECT_TRUE(replayedWire == wire) << "the messages differ from the recording's";
  EXPECT_TRUE(Logged(Slurp(log), "rx") == Side(replayedWire, "out"));
  EXPECT_TRUE(Logged(Slurp(log), "tx") == Side(replayedWire, "in"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplayRoundTrip,
    ::testing::Values(
        // The block at 0x70000 refused once: sent again, acknowledged, and the update completes.
        RoundTrip{"RefusedBlock",
                  "write@70000=1R",
                  "--quiet execute",
                  "20",
                  {"out F0 52 00 6E 02 00 00 1C 00 00 00 20", "in F0 52 00 6E 00 01 F7",
                   "out F0 52 00 6E 02 00 00 1C 00 00 00 20", "in F0 52 00 6E 00 00 F7"}},
        // The first PRESET block acknowledged 1.5 s late, after the program's 1 s wait and
        // during its sync read, then refused, then acknowledged.
        RoundTrip{"LateAcknowledgementThenARefusal",
                  "write@4B000=1L1R",
                  "execute",
                  "20",
                  {"out F0 52 00 6E 02 00 60 12 00 00 00 20", "out F0 52 00 6E 60 30 7C 5F 12",
                   "in F0 52 00 6E 00 00 F7", "in F0 52 00 6E 60 04",
                   "out F0 52 00 6E 02 00 60 12 00 00 00 20", "in F0 52 00 6E 00 01 F7",
                   "out F0 52 00 6E 02 00 60 12 00 00 00 20", "in F0 52 00 6E 00 00 F7"}},
        // A Status sent unasked just before the acknowledgement of a SYSTEM block (request 160):
        // the answers outnumber the requests at the region's sync point, and SYSTEM is read
        // back.
        RoundTrip{"StrayStatus",
                  "stray=1,seed=2",
                  "--quiet execute",
                  "20",
                  {"out F0 52 00 6E 02 00 40 25 00 00 00 20", "in F0 52 00 6E 00 00 F7",
                   "in F0 52 00 6E 00 00 F7"}},
        // The SUBMCU version read never answered: after its 60 s wait, the check's error.
        RoundTrip{"VersionCheckWithASilentRead",
                  "read@1CBFE0=silent",
                  "version-check",
                  "100",
                  {"out F0 52 00 6E 60 30 60 7F 72 00 00 04", ""}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

struct Mismatch {
  const char* name;
  const char* recordCommand;
  // The trace as the replay gets it, from the recorded one.
  std::string (*edit)(const std::string& trace);
  const char* replayCommand;
  int line;           // the trace line that the report names
  int byte;           // the first byte that differs, or -1: the trace ends there
  const char* error;  // the program's own error line, the device having fallen silent
};

void PrintTo(const Mismatch& c, std::ostream* os) { *os << c.name; }

std::string AsRecorded(const std::string& trace) { return trace; }

// Line 3, the SYSTEM version read, with one byte changed: byte 11, 04 as the program sends it,
// 05 in the trace.
std::string ChangeByte11OfLine3(const std::string& trace) {
  std::string edited = trace;
  std::size_t at = 0;
  for (int line = 1; line < 3; ++line) at = edited.find('\n', at) + 1;
  const std::size_t bytes = edited.find(" out ", at) + 5;
  EXPECT_EQ(edited.substr(bytes, 35), "F0 52 00 6E 60 30 60 1F 5C 00 00 04");
  edited[bytes + 11 * 3 + 1] = '5';
  return edited;
}

// The first four lines only: identification and the SYSTEM version read.
std::string FirstFourLines(const std::string& trace) {
  std::size_t at = 0;
  for (int line = 0; line < 4; ++line) at = trace.find('\n', at) + 1;
  return trace.substr(0, at);
}

class ReplayMismatch : public CliTest, public ::testing::WithParamInterface<Mismatch> {};

// The report names the trace's line, the first byte that differs with both values, and both
// messages, once; the device falls silent, so the command ends with its time-out error.
TEST_P(ReplayMismatch, NamesTheLineAndTheFirstByteThatDiffers) {
  const Mismatch& c = GetParam();
  const fs::path recorded = dir / "recorded.trace", played = dir / "played.trace",
                 replayed = dir / "replayed.trace";
  ASSERT_EQ(Run("--simulate --time-scale 100 --quiet --trace '" + recorded.string() + "' " +
                c.recordCommand)
                .code,
            0);
  std::ofstream(played, std::ios::binary) << c.edit(Slurp(recorded));
  const Result r = Run("--sim-replay '" + played.string() + "' --time-scale 100 --quiet --trace '" +
                       replayed.string() + "' " + c.replayCommand);
  EXPECT_EQ(r.code, 1);

  // The trace's message at that line, and the program's message in its place.
  const std::vector<std::string> trace = Wire(Slurp(played));
  ASSERT_LE(static_cast<std::size_t>(c.line), trace.size());
  std::size_t outs = 0;
  for (int i = 0; i < c.line - (c.byte < 0 ? 0 : 1); ++i) outs += trace[i].rfind("out ", 0) == 0;
  const std::vector<std::string> sent = Side(Wire(Slurp(replayed)), "out");
  ASSERT_GT(sent.size(), outs);
  const auto byteAt = [](const std::string& hex, int i) {
    return static_cast<std::size_t>(i) * 3 < hex.size() ? "0x" + hex.substr(i * 3, 2)
                                                        : std::string("ends there");
  };
  std::string report;
  if (c.byte < 0) {
    EXPECT_EQ(static_cast<std::size_t>(c.line), trace.size()) << "the trace's last line";
    report = "replay: trace line " + std::to_string(c.line) +
             ": the trace ends, but the program sent: " + sent[outs];
  } else {
    const std::string expected = trace[c.line - 1].substr(4);
    EXPECT_EQ(expected.substr(0, c.byte * 3), sent[outs].substr(0, c.byte * 3))
        << "the bytes before it are the same";
    EXPECT_NE(byteAt(expected, c.byte), byteAt(sent[outs], c.byte));
    report = "replay: trace line " + std::to_string(c.line) +
             ": the program sent a message that differs at byte " + std::to_string(c.byte) +
             " (trace " + byteAt(expected, c.byte) + ", sent " + byteAt(sent[outs], c.byte) +
             ")\n  trace: " + expected + "\n  sent:  " + sent[outs];
  }
  EXPECT_EQ(r.err, std::string(c.error) + "\nq8updater-cli: " + report + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Traces, ReplayMismatch,
    ::testing::Values(
        // execute --verify reads the flash before Begin Update, where plain execute began it.
        Mismatch{"VerifyAgainstAPlainExecute", "execute", AsRecorded, "execute --verify", 3, 4,
                 "Error: The device did not answer a read of its flash at 0x0."},
        Mismatch{"AnEditedOutLine", "version-check", ChangeByte11OfLine3, "version-check", 3, 11,
                 "Error: the device did not answer the SYSTEM version read at 0x170FE0"},
        // The program goes on to the PRESET read, and the silent device fails the sync reads
        // after it.
        Mismatch{"ATraceCutShort", "version-check", FirstFourLines, "version-check", 4, -1,
                 "Error: the device did not answer the BOOT version read at 0x04AFFC"}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

// A trace that is not as --trace writes it is a usage error that names the line.
TEST_F(CliTest, AMalformedTraceIsAUsageErrorNamingTheLine) {
  const fs::path trace = dir / "edited.trace";
  std::ofstream(trace, std::ios::binary) << "0 out F0 7E 00 06 01 F7\n3 in F0 7E 00 06 02 F\n";
  const Result r = Run("--sim-replay '" + trace.string() + "' version-check");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "q8updater-cli: --sim-replay: the trace file " + trace.string() +
                       ", line 2: expected a byte as two hexadecimal digits, not \"F\"\n");
}

// The trace kept under tests/sim/data (see its README): played back, the version check shows the
// report that the recorded run showed, PRESET empty, and sends and receives what it recorded.
TEST_F(CliTest, TheKeptTraceOfASilentPresetReadPlaysBack) {
  const std::string kept = Q8_TRACE_DIR "/silent_preset_read.trace";
  const fs::path replayed = dir / "replayed.trace";
  const std::vector<std::string> wire = Wire(Slurp(kept));
  ASSERT_TRUE(Shows(wire, {"out F0 52 00 6E 60 30 7C 3F 19 00 00 04", "out "}))
      << "the PRESET read is not answered in " << kept;
  const Result r = Run("--sim-replay '" + kept + "' --time-scale 100 --trace '" +
                       replayed.string() + "' version-check");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t\nBOOT:\t\t0.90 -> 1.00\nSUBMCU:\t\t1.00 -> 1.01\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Wire(Slurp(replayed)) == wire) << "the messages differ from the kept trace's";
}

}  // namespace
