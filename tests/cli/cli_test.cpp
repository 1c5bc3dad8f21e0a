// q8updater-cli through its real executable: exit status, standard output and standard error.
#ifdef _WIN32
#include <windows.h>
#endif

#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace {

struct Case {
  const char* name;  // the test's name: what the case shows
  const char* args;
  int code;
  const char* out;  // expected standard output, or nullptr when not checked
  const char* err;  // expected standard error, or nullptr when not checked
};

class CliCaseTest : public CliTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CliCaseTest, ExitStatusAndOutput) {
  const Case& c = GetParam();
  const Result r = Run(c.args);
  EXPECT_EQ(r.code, c.code) << c.args << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
  if (c.out) {
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  if (c.err) {
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

constexpr const char* kUsage =
    "usage: q8updater-cli [OPTIONS] list | execute | version-check | verify | dump FILE | station "
    "(--help for more)\n";

constexpr const char* kReport =
    "SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t0.90 -> 1.00\nSUBMCU:\t\t1.00 -> 1.01\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, CliCaseTest,
    ::testing::Values(
        Case{"QuietExecuteUpdatesAndPrintsNothing", "--simulate --quiet execute", 0, "", ""},
        Case{"VersionCheckPrintsTheReport", "--simulate version-check", 0, kReport, ""},
        Case{"ListShowsTheSimulatorPreselectedInBothLists", "--simulate list", 0,
             "MIDI IN\n*  0  KORU Q8\nMIDI OUT\n*  0  KORU Q8\n", ""},
        Case{"PortsChosenByNameAndByIndexUpdate",
             "--simulate --in 'KORU Q8' --out 0 --quiet execute", 0, "", ""},
        // Failures: the box on standard error, exit 1.
        Case{"RefusedBeginUpdateAsksForTheUpdateMode",
             "--simulate=begin=11 --time-scale 100 --quiet execute", 1, "",
             "Error: Please use the firmware update mode.\n"},
        Case{"SilentIdentificationTimesOut",
             "--simulate=identify=silent --time-scale 1000 --quiet execute", 1, "",
             "Error: Time out error(1)\n"},
        Case{"ForeignSignatureIsAnIllegalDevice",
             "--simulate=signature=6E002800 --quiet version-check", 1, "",
             "Error: Illegal device connected.\n"},
        Case{"BlockRefusedThirtyTwoTimesIsATransferError",
             "--simulate=write@4B000=32R --time-scale 100 --quiet execute", 1, "",
             "Error: Transfer error occurred.\n"},
        // A block wait long enough (50 ms) that no acknowledgement comes late by accident and
        // ends the silent erase's wait at once.
        Case{"UnansweredEraseTimesOut",
             "--simulate=erase@170000=1T --time-scale 20 --quiet execute", 1, "",
             "Error: Time out error(3)\n"},
        // Silent reads wait out 60 s, and identification before them, Begin Update too, must
        // not: at 100 the device has 300 ms for each answer, ample even for a sanitizer build
        // on a loaded machine (at 1000, 30 ms were not).
        Case{"SilentSubmcuVersionReadIsNamed",
             "--simulate=read@1CBFE0=silent --time-scale 100 version-check", 1, "",
             "Error: the device did not answer the SUBMCU version read at 0x1CBFE0\n"},
        Case{"SilentSystemVersionReadIsNamedAlsoWithJson",
             "--simulate=read@170FE0=silent --time-scale 100 --json version-check", 1, "",
             "Error: the device did not answer the SYSTEM version read at 0x170FE0\n"},
        Case{"SystemVersionReadWithABadCrcFailsItsCheck",
             "--simulate=read@170FE0=badcrc version-check", 1, "",
             "Error: the device's answer to the SYSTEM version read at 0x170FE0 failed its "
             "check\n"},
        Case{"ShortBootVersionReadFailsItsCheckAlsoWithJson",
             "--simulate=read@4AFFC=short --json version-check", 1, "",
             "Error: the device's answer to the BOOT version read at 0x04AFFC failed its check\n"},
        // What the window leaves silent: a failed BOOT version read after Begin Update, and a
        // doubtful answer to End Update.
        Case{"SilentBootReadAfterBeginUpdateSaysTheDeviceIsStillInUpdateMode",
             "--simulate=read@4AFFC=silent --time-scale 100 --quiet execute", 1, "",
             "Error: the device did not answer the BOOT version read after Begin Update; it is "
             "still in update mode\n"},
        Case{"DoubtfulEndUpdateStatusIsOnlyAWarning",
             "--simulate=end=3 --time-scale 20 --quiet execute", 0, "",
             "Warning: the device answered End Update with status 3\n"},
        // No device at all: no port is preselected and the output port cannot be opened.
        // --wait: the simulated device under a name of its own is not the one this slot waits for.
        Case{"WaitNamesThePortsThatInAndOutName",
             "--simulate --sim-name Spare --in Spare --out 3 --time-scale 1000 --wait=0.5 verify",
             1, "",
             "Waiting for MIDI IN \"Spare\" and MIDI OUT \"3\" or port 3; Ctrl+C stops\n"
             "Error: the device did not appear within 0.5 s\n"},
        Case{"WaitRunsTheCommandAtOnceWhenTheDeviceIsThere", "--simulate --wait=5 version-check", 0,
             kReport, ""},
        Case{"NoDeviceLeavesTheOutputPortUnopened", "--quiet execute", 1, "",
             "Error: Can't open MIDI Out device.\n"},
        // Usage errors: exit 2.
        Case{"NoCommandIsAUsageError", "", 2, "", nullptr},
        Case{"UnknownCommandIsAUsageError", "frobnicate", 2, "", nullptr},
        Case{"UnknownOptionIsAUsageError", "--bogus execute", 2, "", nullptr},
        Case{"TimeScaleWithoutSimulateIsAUsageError", "--time-scale 10 execute", 2, "",
             "q8updater-cli: --time-scale, --sim-name, --sim-log and --sim-flash go only with "
             "--simulate (all but --sim-flash also with --sim-replay)\n"},
        Case{"SimReplayWithSimulateIsAUsageError", "--simulate --sim-replay t.trace execute", 2, "",
             "q8updater-cli: --sim-replay goes without --simulate\n"},
        Case{"SimFlashWithSimReplayIsAUsageError", "--sim-replay t.trace --sim-flash f.bin execute",
             2, "",
             "q8updater-cli: --sim-flash goes only with --simulate: the trace holds every "
             "answer\n"},
        Case{"MissingTraceToReplayIsAUsageError",
             "--sim-replay /nonexistent-folder/t.trace execute", 2, "",
             "q8updater-cli: --sim-replay: cannot read the trace file /nonexistent-folder/t.trace: "
             "No such file or directory\n"},
        Case{"SimNameWithoutSimulateIsAUsageError", "--sim-name 'KORU Q8' list", 2, "", nullptr},
        Case{"InvalidProfileItemIsAUsageError", "--simulate=begin=x execute", 2, "",
             "q8updater-cli: --simulate: invalid profile item 'begin=x': expected a status number "
             "0-127 or "
             "silent\n"},
        Case{"UnknownInputPortNameIsAUsageError", "--simulate --in 'No such port' execute", 2, "",
             "q8updater-cli: MIDI input: no port is named \"No such port\"\n"},
        Case{"OutputPortIndexOutOfRangeIsAUsageError", "--simulate --out 7 execute", 2, "",
             "q8updater-cli: MIDI output: port index 7 is out of range (1 ports)\n"},
        // Read-back's usage errors: nothing reaches the device or a file.
        Case{"VerifyWithoutExecuteIsAUsageError", "--simulate --verify version-check", 2, "",
             "q8updater-cli: --verify goes only with execute and station\n"},
        Case{"JsonWithStationIsAUsageError", "--simulate --json station", 2, "",
             "q8updater-cli: --json goes only with list, version-check, verify and execute\n"},
        Case{"LogWithoutStationIsAUsageError", "--simulate --log units.jsonl execute", 2, "",
             "q8updater-cli: --log goes only with station\n"},
        Case{"LogIntoAMissingFolderIsRefused", "--simulate station --log /nonexistent-folder/u", 2,
             "", "q8updater-cli: --log /nonexistent-folder/u: No such file or directory\n"},
        Case{"WaitWithListIsAUsageError", "--simulate --wait list", 2, "",
             "q8updater-cli: --wait goes only with execute, version-check, verify and dump (a "
             "station always waits)\n"},
        Case{"WaitWithStationIsAUsageError", "--simulate --wait=5 station", 2, "",
             "q8updater-cli: --wait goes only with execute, version-check, verify and dump (a "
             "station always waits)\n"},
        Case{"JsonWithDumpIsAUsageError", "--simulate --json dump somefile", 2, "",
             "q8updater-cli: --json goes only with list, version-check, verify and execute\n"},
        Case{"DumpWithoutAFileIsAUsageError", "--simulate dump", 2, "",
             "q8updater-cli: dump needs the FILE to write\n"},
        Case{"FileWithoutDumpIsAUsageError", "--simulate execute somefile", 2, "",
             "q8updater-cli: a FILE and --range go only with dump\n"},
        Case{"DumpIntoAMissingFolderIsRefused", "--simulate dump /nonexistent-folder/flash.bin", 2,
             "",
             "q8updater-cli: cannot write /nonexistent-folder/flash.bin: No such file or "
             "directory\n"},
        Case{"DumpRangePastTheFlashIsRefused", "--simulate dump x.bin --range 0x1CB000:0x2000", 2,
             "",
             "q8updater-cli: --range 0x1CB000:0x2000: outside the flash, which holds 0x1CC000 "
             "bytes\n"},
        Case{"DumpRangeWithoutASizeIsRefused", "--simulate dump x.bin --range 12", 2, "",
             "q8updater-cli: --range 12: expected ADDRESS:SIZE, each decimal or "
             "0x-hexadecimal\n"},
        Case{"EmptyDumpRangeIsRefused", "--simulate dump x.bin --range 0:0", 2, "",
             "q8updater-cli: --range 0:0: outside the flash, which holds 0x1CC000 bytes\n"},
        Case{"TraceIntoAMissingFolderIsRefused",
             "--simulate --trace /nonexistent-folder/t.txt execute", 2, "", nullptr},
        // A fault at an address that the update never sends would never happen.
        Case{"WriteFaultOffABlockStartIsRefused", "--simulate=write@4B001=1R execute", 2, "",
             "q8updater-cli: --simulate: invalid profile item 'write@4B001=1R': expected the "
             "start of a block that the update writes after write@, every 1000 from the start of "
             "BOOT 0-4AFFF, PRESET 4B000-65FFF, SYSTEM 66000-16FFFF, SYSTEM VERSION "
             "170000-170FFF or SUBMCU 1C7000-1CBFFF\n"},
        Case{"EraseFaultOffARangeStartIsRefused", "--simulate=erase@4C000=1R execute", 2, "",
             "q8updater-cli: --simulate: invalid profile item 'erase@4C000=1R': expected the "
             "start of a range that the update erases after erase@: 0, 4B000, 66000, 170000 or "
             "1C7000\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(CliTest, ExecuteShowsProgressLinesAndWritesTheSimulatorFiles) {
  const fs::path flash = dir / "flash.bin", log = dir / "sim.log";
  const Result r = Run("--simulate --sim-flash '" + flash.string() + "' --sim-log '" +
                       log.string() + "' execute");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Plain lines when the output is not a terminal: first the device about to be rewritten, last
  // the end of the update.
  EXPECT_EQ(r.out.rfind("MIDI IN \"KORU Q8\", MIDI OUT \"KORU Q8\"\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Data transmit  0 / 110592"), std::string::npos);
  EXPECT_NE(r.out.rfind("10/10 100%  Version update completed.\n"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(flash), 0x1CC000u);
  const std::string firstLine = Slurp(log).substr(0, Slurp(log).find('\n'));
  EXPECT_NE(firstLine.find(" rx F0 7E 00 06 01 F7"), std::string::npos) << firstLine;
}

// A late acknowledgement and, much later, a refusal: the update completes, and the flash is the
// same as after an update without faults.
TEST_F(CliTest, LateAcknowledgementThenARefusalStillLeavesTheFlashRight) {
  const fs::path plain = dir / "plain.bin", faulty = dir / "faulty.bin";
  ASSERT_EQ(Run("--simulate --quiet --sim-flash '" + plain.string() + "' execute").code, 0);
  const Result r =
      Run("--simulate=write@4B000=1L,write@70000=1R --time-scale 20 --quiet "
          "--sim-flash '" +
          faulty.string() + "' execute");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string expected = Slurp(plain);
  ASSERT_EQ(expected.size(), 0x1CC000u);
  EXPECT_TRUE(Slurp(faulty) == expected);
}

// On a terminal (a pseudo-terminal of 80 columns): list and version-check print their output
// alone, without a progress bar; execute names the ports before its bar, redraws one line that
// never reaches the terminal's width, with ESC[K or, on a terminal without it, with padding, and
// shows the whole update's figures on it; its summary follows on a line of its own.
TEST_F(CliTest, OnATerminalEachCommandShowsOnlyItsOwnLinesInOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine offers no pseudo-console to a test";
#else
  const auto onTerminal = [&](const std::string& args, const std::string& term) {
    ChildProcess::Options o;
    o.out = ChildProcess::Stream::Terminal;
    o.err = ChildProcess::Stream::File;
    o.errFile = (dir / "err").string();
    o.env = {"TERM=" + term, LockDir()};
    std::vector<std::string> argv = Words(args);
    argv.insert(argv.begin(), Q8_CLI);
    ChildProcess cli(argv, o);
    std::string out = cli.ReadAll(ChildProcess::Clock::now() + std::chrono::minutes(2));
    EXPECT_EQ(cli.WaitOrKill(std::chrono::minutes(1)), 0) << args << "\n" << Slurp(dir / "err");
    return out;
  };
  EXPECT_EQ(onTerminal("--simulate list", "xterm"),
            "MIDI IN\n*  0  KORU Q8\nMIDI OUT\n*  0  KORU Q8\n");
  EXPECT_EQ(onTerminal("--simulate version-check", "xterm"), kReport);
  for (const char* term : {"xterm", "dumb"}) {
    std::string out = onTerminal("--simulate execute", term);
    ASSERT_GT(out.size(), 2u) << term;
    const std::size_t summaryAt = out.rfind('\n', out.size() - 2) + 1;
    EXPECT_EQ(out.compare(summaryAt, 20, "Wrote 1531904 bytes "), 0) << term << "\n" << out;
    out.resize(summaryAt);
    const std::string ports = "MIDI IN \"KORU Q8\", MIDI OUT \"KORU Q8\"\n";
    ASSERT_EQ(out.rfind(ports, 0), 0u) << term << ": the ports first\n" << out;
    ASSERT_EQ(out.back(), '\n') << term;
    const bool escapes = term == std::string("xterm");
    EXPECT_EQ(out.find('\x1b') != std::string::npos, escapes) << term;
    std::vector<std::string> draws;
    for (std::size_t at = ports.size(); at < out.size();) {
      EXPECT_EQ(out[at], '\r') << term << ": each line is drawn again in place";
      const std::size_t end = out.find_first_of("\r\n", at + 1);
      draws.push_back(out.substr(at + 1, end - at - 1));
      at = end == out.size() - 1 ? out.size() : end;
    }
    ASSERT_FALSE(draws.empty()) << term;
    for (const std::string& draw : draws)
      EXPECT_LT(draw.size() - (escapes ? 3 : 0), 80u) << term << ": " << draw;
    EXPECT_NE(draws.back().find("Version update completed."), std::string::npos)
        << term << ": " << draws.back();
    EXPECT_NE(draws.back().find("all 100%"), std::string::npos) << term << ": " << draws.back();
  }
#endif
}

// A trace that cannot be written in full is named on standard error; the update's outcome
// stands.
TEST_F(CliTest, ATraceThatCannotBeWrittenIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "no device that is always full";
#else
  const Result r = Run("--simulate --quiet --trace /dev/full execute");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Warning: cannot write the trace file /dev/full: No space left on device\n");
  const Result failed = Run("--simulate=begin=11 --quiet --trace /dev/full execute");
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err,
            "Error: Please use the firmware update mode.\n"
            "Warning: cannot write the trace file /dev/full: No space left on device\n");
#endif
}

// A time scale that is no number from 1 to 1000000 is a usage error: NaN fails every comparison,
// so it must be refused as such, and inf would make every wait nothing.
TEST_F(CliTest, ATimeScaleOutsideOneToAMillionIsAUsageError) {
  for (const std::string value : {"nan", "inf", "-inf", "0.5", "1000001", "fast"}) {
    const Result r = Run("--simulate --time-scale " + value + " execute");
    EXPECT_EQ(r.code, 2) << value;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_EQ(r.err, "q8updater-cli: --time-scale: expected a number from 1 to 1000000, not \"" +
                         value + "\"\n" + kUsage);
  }
}

TEST_F(CliTest, AWaitOutsideItsSecondsIsAUsageError) {
  for (const std::string value : {"", "0", "-1", "nan", "inf", "1000001", "soon"}) {
    const Result r = Run("--simulate --wait=" + value + " execute");
    EXPECT_EQ(r.code, 2) << value;
    EXPECT_EQ(r.out, "") << value;
    EXPECT_EQ(r.err, "q8updater-cli: --wait=" + value +
                         ": expected a number of seconds above 0, at most 1000000\n");
  }
  // A word after a bare --wait is the command, never its seconds.
  EXPECT_EQ(Run("--simulate --wait --quiet execute").code, 0);
}

// --wait=SECONDS gives up after them. They are the program's own seconds, which the time scale
// divides: 60 s at 1000 are gone in 60 ms, where the real 60 s would outlast this test's bound by
// far. The simulated device under a name of its own is not the one this slot waits for.
TEST_F(CliTest, WaitGivesUpAfterItsSecondsOnTheProgramsClock) {
  const fs::path log = dir / "sim.log";
  const auto started = std::chrono::steady_clock::now();
  const Result r = Run("--simulate --sim-name Spare --time-scale 1000 --wait=60 --sim-log '" +
                       log.string() + "' execute");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Waiting for MIDI IN and MIDI OUT \"KORU Q8\" (or \"USB Audio Device\", also in "
            "Japanese); Ctrl+C stops\nError: the device did not appear within 60 s\n");
  EXPECT_EQ(Slurp(log).find(" rx "), std::string::npos) << "nothing reached any device";
  EXPECT_GE(took, std::chrono::milliseconds(60));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(CliTest, HelpAndVersion) {
  const Result help = Run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--simulate"), std::string::npos);
  // Each value as a person reads it, not as its C++ type or its check.
  for (const char* shown :
       {"  command COMMAND REQUIRED ", "  file FILE ", "  --range ADDRESS:SIZE ", "  --trace FILE ",
        "  --in PORT ", "  --out PORT ", "  --sim-log FILE ", "  --sim-flash FILE ",
        "  --sim-replay TRACE ", "  --time-scale N ", "from 1 to 1000000", "  --log FILE ",
        "  --wait "})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  for (const char* hidden : {"TEXT", "FLOAT", "1e+06", "{list"})
    EXPECT_EQ(help.out.find(hidden), std::string::npos) << hidden << "\n" << help.out;
  const Result version = Run("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_NE(version.out.find("q8updater-cli 1.30, "), std::string::npos);
}

// A port's name as the system gives it, byte for byte, and as the program shows it: UTF-8. On
// Windows the system's names are in the ANSI code page and are converted from it; elsewhere each
// part that is not UTF-8 shows as U+FFFD.
std::string ShownName(const std::string& raw, const std::string& replaced) {
#ifdef _WIN32
  (void)replaced;
  const int size = static_cast<int>(raw.size());
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, raw.data(), size, wide.data(), size)));
  std::string utf8(wide.size() * 4, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
#else
  (void)raw;
  return replaced;
#endif
}

#define FFFD "\xEF\xBF\xBD"

struct PortName {
  const char* label;
  std::string raw;
  std::string replaced;  // as shown where names are meant as UTF-8
  bool preselected;      // one of the names that the window looks for in slot 1
};

class PortNameTest : public CliTest, public ::testing::WithParamInterface<PortName> {};

TEST_P(PortNameTest, ListAndJsonShowTheNameAsUtf8) {
  const PortName& c = GetParam();
  const std::string shown = ShownName(c.raw, c.replaced);
  const std::string sim = "--simulate --sim-name '" + c.raw + "' ";
  const Result text = Run(sim + "list");
  ASSERT_EQ(text.code, 0) << text.err;
  const std::string line = (c.preselected ? "*  0  " : "   0  ") + shown + "\n";
  EXPECT_EQ(text.out, "MIDI IN\n" + line + "MIDI OUT\n" + line);
  EXPECT_EQ(text.err, "");
  const Result json = Run(sim + "--json list");
  ASSERT_EQ(json.code, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  for (const char* list : {"in", "out"}) {
    ASSERT_EQ(doc[list].size(), 1u) << json.out;
    EXPECT_EQ(doc[list][0]["name"], shown) << json.out;
    EXPECT_EQ(doc[list][0]["selected"], c.preselected) << json.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(
        // Entry 0 of the window's own names: the device as Windows names it on a Japanese system.
        PortName{"CodePage932",
                 "USB \x83\x49\x81\x5B\x83\x66\x83\x42\x83\x49 \x83\x66\x83\x6F\x83\x43\x83\x58",
                 "USB " FFFD "I" FFFD "[" FFFD "f" FFFD "B" FFFD "I " FFFD "f" FFFD "o" FFFD
                 "C" FFFD "X",
                 true},
        PortName{"Utf8", "Ger\xC3\xA4t Q8 \xE2\x80\x94 \xF0\x9F\x8E\xB9",
                 "Ger\xC3\xA4t Q8 \xE2\x80\x94 \xF0\x9F\x8E\xB9", false},
        // Cut short, overlong, a surrogate, above U+10FFFF, a byte that is never UTF-8.
        PortName{"BrokenUtf8", "Q8 \xE3\x82 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF",
                 "Q8 " FFFD " " FFFD FFFD " " FFFD FFFD FFFD " " FFFD FFFD FFFD FFFD " " FFFD,
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

// The window still chooses a port by its name byte for byte: the device under the code page 932
// name is preselected and updated, and --in takes that name as it stands. Only what is printed
// is converted, the names on the ports line and the words of a usage error alike.
TEST_F(CliTest, ADeviceUnderACodePage932NameIsChosenByItsBytesAndShownAsUtf8) {
  const std::string raw =
      "USB \x83\x49\x81\x5B\x83\x66\x83\x42\x83\x49 \x83\x66\x83\x6F\x83\x43\x83\x58";
  const std::string shown = ShownName(raw, "USB " FFFD "I" FFFD "[" FFFD "f" FFFD "B" FFFD "I " FFFD
                                           "f" FFFD "o" FFFD "C" FFFD "X");
  const fs::path flash = dir / "flash.bin";
  const std::string sim =
      "--simulate --sim-name '" + raw + "' --sim-flash '" + flash.string() + "' ";
  const Result update = Run(sim + "execute");
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_EQ(update.out.rfind("MIDI IN \"" + shown + "\", MIDI OUT \"" + shown + "\"\n", 0), 0u)
      << update.out;
  EXPECT_EQ(DifferenceFromImages(Slurp(flash)), "");
  const Result chosen = Run(sim + "--in '" + raw + "' --out 0 --json version-check");
  EXPECT_EQ(chosen.code, 0) << chosen.err;
  EXPECT_EQ(nlohmann::json::parse(chosen.out)["SYSTEM"]["device"], "1.30") << chosen.out;
  const Result unknown = Run(sim + "--in 'Q8 \xFF' list");
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "q8updater-cli: MIDI input: no port is named \"" +
                             ShownName("Q8 \xFF", "Q8 " FFFD) + "\"\n");
}

#undef FFFD

}  // namespace
