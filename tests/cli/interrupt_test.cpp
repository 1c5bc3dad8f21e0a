// Ctrl+C and SIGTERM through the real executable: the command stops as the window's close stops
// it, says so on standard error, still completes the trace and the simulator's files, and ends
// with the status a shell gives a program that the signal ended; a second request ends it at
// once. Each case is stopped in a step where the device is silent for 30 s or more, so that the
// command is still under way whatever the load; judged by the simulator's log and flash.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "cli_fixture.h"

namespace {

using Clock = ChildProcess::Clock;

constexpr const char* kStillUpdating =
    "Error: interrupted; the device is still in update mode: run execute again\n";

#ifdef _WIN32
// Console events reach every process on a console: the test's own handler keeps it running,
// on a console of its own that only it and the programs it starts share.
BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT; }
void PrepareConsole() {
  static const bool prepared = [] {
    FreeConsole();
    AllocConsole();
    return SetConsoleCtrlHandler(KeepRunning, TRUE) != 0;
  }();
  ASSERT_TRUE(prepared);
}
// Wine delivers a console's Ctrl+C (not Ctrl+Break) to the processes that share it.
void Interrupt(ChildProcess&, int) { ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)); }
#else
void PrepareConsole() {}
void Interrupt(ChildProcess& cli, int signal) { cli.Kill(signal); }
#endif

// A whole line of a trace ("MS out|in HEX") or of the simulator's log ("MS rx|tx HEX").
bool WholeLine(const std::string& line) {
  // Single spaces between the words, nothing else that is blank (a CR, a tab).
  if (line.empty() || line.front() == ' ' || line.back() == ' ' ||
      line.find("  ") != std::string::npos ||
      line.find_first_not_of("0123456789ABCDEF inoutrx") != std::string::npos)
    return false;
  std::istringstream words(line);
  std::string stamp, direction, byte;
  words >> stamp >> direction;
  bool bytes = false, hex = true;
  while (words >> byte) {
    bytes = true;
    hex =
        hex && byte.size() == 2 && byte.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  }
  const bool known =
      direction == "out" || direction == "in" || direction == "rx" || direction == "tx";
  return stamp.find_first_not_of("0123456789") == std::string::npos && known && bytes && hex;
}

// The payloads of one direction, in order, each line checked whole.
std::vector<std::string> Messages(const std::string& text, const std::string& direction) {
  EXPECT_FALSE(text.empty());
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the last line is cut off";
  }
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(WholeLine(line)) << line;
    const std::size_t space = line.find(' ');
    const std::size_t hex = line.find(' ', space + 1);
    if (line.compare(space + 1, hex - space - 1, direction) == 0)
      messages.push_back(line.substr(hex + 1));
  }
  return messages;
}

bool HasCommand(const std::vector<std::string>& requests, const char* command) {
  for (const std::string& r : requests)
    if (r.rfind(std::string("F0 52 00 6E ") + command, 0) == 0) return true;
  return false;
}

class InterruptTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    PrepareConsole();
  }

  // Starts the CLI with standard output on a pipe, standard error to a file.
  std::unique_ptr<ChildProcess> Start(const std::string& args) {
    ChildProcess::Options o;
    o.out = ChildProcess::Stream::Pipe;
    o.err = ChildProcess::Stream::File;
    o.errFile = (dir / "err").string();
    o.sharedConsole = true;
    o.env = {LockDir()};
    std::vector<std::string> argv = Words(args);
    argv.insert(argv.begin(), Q8_CLI);
    return std::make_unique<ChildProcess>(argv, o);
  }

  // Reads its output until a line starts with `start` and holds `text`; false at the end of the
  // output.
  static bool WaitForLine(ChildProcess& cli, const std::string& start, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (const auto line = cli.ReadLine(deadline))
      if (line->rfind(start, 0) == 0 && line->find(text) != std::string::npos) return true;
    return false;
  }

  // The flash of a device that an update without faults left, from a run of its own.
  std::string UpdatedFlash() {
    const fs::path plain = dir / "plain.bin";
    EXPECT_EQ(Run("--simulate --quiet --sim-flash '" + plain.string() + "' execute").code, 0);
    return Slurp(plain);
  }

  fs::path flash = dir / "flash.bin", log = dir / "sim.log", trace = dir / "trace.txt";
  std::string Files() {
    return " --sim-flash '" + flash.string() + "' --sim-log '" + log.string() + "' --trace '" +
           trace.string() + "' ";
  }
};

struct Case {
  const char* name;
  const char* args;  // the profile and the command
  // A line of its output that shows the command under way: its start and a text in it.
  const char* lineStart;
  const char* lineText;
  int signal;
  int code;
  const char* err;
  bool begun;  // Begin Update reached the device
};

class InterruptCaseTest : public InterruptTest, public ::testing::WithParamInterface<Case> {};

TEST_P(InterruptCaseTest, StopsSaysSoAndCompletesTheFiles) {
  const Case& c = GetParam();
#ifdef _WIN32
  if (c.signal == SIGTERM) GTEST_SKIP() << "no console event stands for SIGTERM";
#endif
  const std::string updated = c.begun ? UpdatedFlash() : std::string();
  auto cli = Start(std::string("--simulate=") + c.args + Files());
  ASSERT_TRUE(WaitForLine(*cli, c.lineStart, c.lineText)) << "the command never got under way";
  // The window shows its step before its first request goes out: the stop comes once the device
  // has that request, as its log (written as it comes) says.
  ASSERT_TRUE(WaitFor([&] { return Slurp(log).find(" rx ") != std::string::npos; }))
      << "the device never heard from the command";
  Interrupt(*cli, c.signal);
  cli->ReadAll(Clock::now() + std::chrono::minutes(1));
  EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), c.code);
  EXPECT_EQ(Text(Slurp(dir / "err")), c.err);

  // The simulator's files, whole: every line of the log, and the whole flash.
  const std::vector<std::string> received = Messages(Text(Slurp(log)), "rx");
  EXPECT_EQ(HasCommand(received, "01"), c.begun) << "Begin Update";
  EXPECT_FALSE(HasCommand(received, "04")) << "End Update";
  const std::string flashBytes = Slurp(flash);
  ASSERT_EQ(flashBytes.size(), 0x1CC000u);
  if (c.begun) {
    // What was written before the stop is there: BOOT and PRESET, from 0 to 0x66000.
    EXPECT_TRUE(flashBytes.compare(0, 0x66000, updated, 0, 0x66000) == 0);
  }
  // The trace, whole and complete: it shows every request that reached the device, in order;
  // only the last one may have been still on its way when the ports closed.
  const std::vector<std::string> sent = Messages(Slurp(trace), "out");
  ASSERT_GE(sent.size(), received.size());
  EXPECT_LE(sent.size(), received.size() + 1);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptCaseTest,
    ::testing::Values(
        // The SYSTEM erase (row 6) is never answered: 60 s of waiting after BOOT and PRESET.
        Case{"ExecuteAfterBeginUpdate", "erase@66000=1T execute", "6/10 ", "Erasing", SIGINT, 130,
             kStillUpdating, true},
        Case{"ExecuteTerminated", "erase@66000=1T execute", "6/10 ", "Erasing", SIGTERM, 143,
             kStillUpdating, true},
        // Identification waits 30 s for an answer that never comes: nothing was begun.
        Case{"ExecuteBeforeBeginUpdate", "identify=silent execute", "0/10 ", "", SIGINT, 130,
             "Error: interrupted\n", false},
        // The first read of BOOT is never answered, nor the read that then catches up.
        Case{"VerifyTerminated", "read@0=silent,read@4AFFC=silent verify", "", "Verifying  0 / ",
             SIGTERM, 143, "Error: interrupted\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C and SIGTERM: the dump's temporary file goes with the program, and no FILE appears.
TEST_F(InterruptTest, AnInterruptedDumpLeavesNoFile) {
  const fs::path out = dir / "dump.bin";
  const struct {
    const char* name;
    int signal, code;
  } cases[] = {{"Ctrl+C", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.signal == SIGTERM) continue;  // no console event stands for SIGTERM
#endif
    // Reads at 0x4000 are never answered: each of 32 tries waits 1 s.
    auto cli = Start("--simulate=read@4000=silent dump '" + out.string() + "'");
    ASSERT_TRUE(WaitForLine(*cli, "", "Reading  0 / ")) << "the dump never got under way";
    ASSERT_TRUE(fs::exists(dir / ".dump.bin.part"));
    Interrupt(*cli, c.signal);
    cli->ReadAll(Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), c.code);
    EXPECT_EQ(Text(Slurp(dir / "err")), "Error: interrupted\n");
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find("dump.bin"), std::string::npos)
          << entry.path();
  }
}

// A second Ctrl+C ends the program at once, and still removes the dump's temporary file: here the
// first cannot finish writing the simulator's flash into a FIFO that nobody reads.
TEST_F(InterruptTest, ASecondInterruptDuringADumpLeavesNoFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFO here to hold the program in its stop until the second event";
#else
  const fs::path out = dir / "dump.bin";
  auto cli = Start("--simulate=read@4000=silent --sim-flash '" + flash.string() + "' dump '" +
                   out.string() + "'");
  ASSERT_TRUE(WaitForLine(*cli, "", "Reading  0 / ")) << "the dump never got under way";
  ASSERT_EQ(mkfifo(flash.c_str(), 0600), 0);
  const int fifo = open(flash.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  cli->Kill(SIGINT);
  pollfd p{fifo, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 60000), 1) << "the flash was never written";
  ASSERT_TRUE(fs::exists(dir / ".dump.bin.part")) << "gone before the second request";
  cli->Kill(SIGINT);
  EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), 130);
  close(fifo);
  EXPECT_FALSE(fs::exists(dir / ".dump.bin.part"));
  EXPECT_FALSE(fs::exists(out));
#endif
}

// A second request ends the program at once, even while it is busy with the first: here it
// cannot finish writing the simulator's flash into a FIFO that nobody reads.
TEST_F(InterruptTest, ASecondInterruptEndsItAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFO here to hold the program in its stop until the second event";
#else
  auto cli = Start("--simulate=erase@66000=1T execute" + Files());
  ASSERT_TRUE(WaitForLine(*cli, "6/10 ", "Erasing"));
  // The flash file appears only now, so that the program found none to load at its start.
  ASSERT_EQ(mkfifo(flash.c_str(), 0600), 0);
  const int fifo = open(flash.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  cli->Kill(SIGINT);
  // The first stops the update, completes the trace and the log, and then writes the flash: its
  // first bytes arrive, and the rest (1.8 MB) waits for a reader.
  pollfd p{fifo, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 60000), 1) << "the flash was never written";
  cli->Kill(SIGINT);
  EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), 130);
  close(fifo);
  EXPECT_EQ(Slurp(dir / "err"), kStillUpdating);
  EXPECT_TRUE(HasCommand(Messages(Slurp(log), "rx"), "01")) << "a whole log, Begin Update in it";
#endif
}

// Ctrl+C while --wait waits for the device ends the command at once; no device was touched. The
// simulated device under a name of its own is not the one this slot waits for.
TEST_F(InterruptTest, CtrlCWhileWaitingForTheDeviceEndsAtOnce) {
  auto cli = Start("--simulate --sim-name Spare --wait execute" + Files());
  ASSERT_TRUE(WaitFor([&] { return Slurp(dir / "err").find("Waiting for ") != std::string::npos; }))
      << "it never said what it waits for";
  Interrupt(*cli, SIGINT);
  cli->ReadAll(Clock::now() + std::chrono::minutes(1));
  EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), 130);
  EXPECT_EQ(Text(Slurp(dir / "err")),
            "Waiting for MIDI IN and MIDI OUT \"KORU Q8\" (or \"USB Audio Device\", also in "
            "Japanese); Ctrl+C stops\nError: interrupted\n");
  EXPECT_EQ(Slurp(log).find(" rx "), std::string::npos);
}

// A station's unit, in its words and in its log, as the station ends at Ctrl+C: after the unit
// at the first, with its update stopped at the second.
struct StationCase {
  const char* name;
  const char* args;  // the profile and the options before the command
  int requests;
  int code;
  const char* line;  // the unit's line up to its seconds
  const char* summary;
  const char* result;  // in the log
};

class StationInterruptTest : public InterruptTest,
                             public ::testing::WithParamInterface<StationCase> {};

TEST_P(StationInterruptTest, EndsAfterItsUnitOrStopsIt) {
  const StationCase& c = GetParam();
  const fs::path units = dir / "units.jsonl";
  auto cli = Start(std::string("--simulate=") + c.args + Files() + "--log '" + units.string() +
                   "' station");
  ASSERT_TRUE(WaitForLine(*cli, "6/10 ", "Erasing")) << "the update never got under way";
  ASSERT_TRUE(WaitFor([&] { return Slurp(log).find(" rx ") != std::string::npos; }));
  Interrupt(*cli, SIGINT);
  ASSERT_TRUE(WaitFor([&] {
    return Slurp(dir / "err").find("The station ends after this unit") != std::string::npos;
  })) << Slurp(dir / "err");
  if (c.requests == 2) Interrupt(*cli, SIGINT);
  std::istringstream out(cli->ReadAll(Clock::now() + std::chrono::minutes(2)));
  EXPECT_EQ(cli->WaitOrKill(std::chrono::minutes(1)), c.code);

  std::vector<std::string> results;
  for (std::string line; std::getline(out, line);)
    if (line.rfind("unit ", 0) == 0 || line.rfind("station: ", 0) == 0)
      results.push_back(Text(line + "\n"));
  ASSERT_EQ(results.size(), 2u) << Slurp(dir / "err");
  EXPECT_EQ(results[0].rfind(c.line, 0), 0u) << results[0];
  EXPECT_EQ(results[1], std::string(c.summary) + "\n");
  const std::string err = Text(Slurp(dir / "err"));
  EXPECT_EQ(err.find("unplug"), std::string::npos) << "it does not wait for the next unit";
  const std::size_t last = err.rfind("Error: ");
  EXPECT_EQ(last == std::string::npos ? "" : err.substr(last),
            c.requests == 2 ? kStillUpdating : "");

  const std::vector<std::string> received = Messages(Text(Slurp(log)), "rx");
  EXPECT_TRUE(HasCommand(received, "01")) << "Begin Update";
  EXPECT_EQ(HasCommand(received, "04"), c.requests == 1) << "End Update";
  if (c.requests == 1) {
    EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
  }
  std::istringstream lines(Slurp(units));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  const auto doc = nlohmann::json::parse(line);
  EXPECT_EQ(doc["unit"], 1);
  EXPECT_EQ(doc["outcome"]["result"], c.result);
  EXPECT_FALSE(std::getline(lines, line)) << "one unit, one line";
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationInterruptTest,
    ::testing::Values(
        // Each 4 KB that an erase covers takes 30 ms: the SYSTEM erase takes 8 s, and is
        // answered well within the program's 60 s.
        StationCase{"OneRequestEndsItAfterItsUnit", "flash=30:0", 1, 0,
                    "unit 1: completed \"Version update completed.\" in ",
                    "station: 1 unit, 1 completed, 0 failed", "completed"},
        // The SYSTEM erase is never answered: 60 s of waiting.
        StationCase{"TheSecondStopsItsUpdate", "erase@66000=1T", 2, 1,
                    "unit 1: aborted \"interrupted; the device is still in update mode\" in ",
                    "station: 1 unit, 0 completed, 1 failed", "aborted"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
