// q8sim as a process: its options, its usage errors, and either a clean refusal on a machine
// without a MIDI system or a clean stop on SIGTERM with its files written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"

namespace {

using Clock = ChildProcess::Clock;
constexpr auto kLimit = std::chrono::seconds(60);

// q8sim with `args`, its standard output and error on one pipe.
std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
  args.insert(args.begin(), Q8SIM_PATH);
  ChildProcess::Options options;
  options.err = ChildProcess::Stream::Pipe;
  return std::make_unique<ChildProcess>(args, options);
}

// The whole content of a file; empty when there is none.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Its output up to a line starting with "q8sim: " (its own words) or to the end.
std::string ReadUntilOwnLine(ChildProcess& sim) {
  std::string text;
  const auto deadline = Clock::now() + kLimit;
  while (auto line = sim.ReadLine(deadline)) {
    text += *line + "\n";
    if (line->rfind("q8sim: ", 0) == 0) break;
  }
  return text;
}

TEST(Q8sim, HelpNamesEveryOption) {
  auto sim = Start({"--help"});
  const std::string out = sim->ReadAll(Clock::now() + kLimit);
  EXPECT_EQ(sim->Wait(kLimit), 0);
  for (const char* option :
       {"--name", "--profile", "--log", "--flash-out", "KORU Q8", "corrupt@ADDR[=N], readmax,",
        "keep the flash in this file across runs", "--replay TRACE"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(Q8sim, UsageErrorsExitWith2) {
  const ScratchDir scratch("q8sim-test");
  const std::string dir = scratch.Path(), shortFile = dir + "/short.bin";
  std::ofstream(shortFile, std::ios::binary) << "0123456789";
  const std::string trace = dir + "/good.trace", badTrace = dir + "/bad.trace";
  std::ofstream(trace, std::ios::binary) << "0 out F0 7E 00 06 01 F7\n";
  std::ofstream(badTrace, std::ios::binary) << "0 out F0 7E 00 06 01 F7\n1 in\n";
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--profile", "write=2Q"},
       "q8sim: invalid profile item 'write=2Q': expected a pattern of counted letters"},
      {{"--profile", "readmax=0"},
       "q8sim: invalid profile item 'readmax=0': expected a count of bytes 1-1884160"},
      {{"--bogus"}, "--bogus"},
      {{"--flash", shortFile},
       "q8sim: --flash: the flash file " + shortFile +
           " holds 10 bytes; a flash file holds exactly 1884160 bytes (1CC000 hex)"},
      {{"--flash", dir}, "q8sim: --flash: cannot read the flash file " + dir + ": "},
      {{"--replay", badTrace},
       "q8sim: --replay: the trace file " + badTrace +
           ", line 2: expected the message's bytes "
           "after in"},
      {{"--replay", dir + "/none.trace"},
       "q8sim: --replay: cannot read the trace file " + dir + "/none.trace: No such file"},
      // The trace holds every answer: a profile or a flash would change none of them.
      {{"--replay", trace, "--profile", "write=1R"},
       "q8sim: --replay goes without --profile, --flash and --flash-out"},
      {{"--replay", trace, "--flash-out", shortFile},
       "q8sim: --replay goes without --profile, --flash and --flash-out"},
  };
  for (const auto& c : cases) {
    auto sim = Start(c.args);
    const std::string out = sim->ReadAll(Clock::now() + kLimit);
    EXPECT_EQ(sim->Wait(kLimit), 2) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST(Q8sim, RefusesWithoutAMidiSystemOrStopsCleanlyOnSigterm) {
  const ScratchDir scratch("q8sim-test");
  const std::string log = scratch.Path() / "q8sim.log", flash = scratch.Path() / "q8sim.bin";
  auto sim = Start({"--name", "Q8 sim test", "--log", log, "--flash-out", flash});
  const std::string out = ReadUntilOwnLine(*sim);
  if (out.find("q8sim: ports \"Q8 sim test\" open on ") != std::string::npos) {
    sim->Kill(SIGTERM);
    EXPECT_EQ(sim->Wait(kLimit), 0);
    std::ifstream in(flash, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(in.tellg()), 0x1CC000L);
    EXPECT_TRUE(std::ifstream(log).good());
  } else {
    EXPECT_EQ(sim->Wait(kLimit), 1);
    EXPECT_NE(out.find("q8sim: no MIDI system to open the ports on. ALSA: "), std::string::npos)
        << out;
    EXPECT_FALSE(std::ifstream(flash).good()) << "nothing written when the ports never opened";
  }
}

// --flash loads the file before the ports open and saves the flash to it at exit, as a device
// keeps its flash across runs. Without a MIDI system q8sim stops before either: a good file is
// no usage error, and it stays as it was.
TEST(Q8sim, FlashFileIsLoadedAtStartAndSavedAtExit) {
  const ScratchDir scratch("q8sim-test");
  const std::string kept = scratch.Path() / "kept.bin", out = scratch.Path() / "out.bin";
  std::string content(0x1CC000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(kept, std::ios::binary) << content;
  ASSERT_EQ(ReadFile(kept), content);

  auto sim = Start({"--name", "Q8 sim test", "--flash", kept, "--flash-out", out});
  const std::string text = ReadUntilOwnLine(*sim);
  if (text.find("q8sim: ports \"Q8 sim test\" open on ") == std::string::npos) {
    EXPECT_EQ(sim->Wait(kLimit), 1) << text;
    EXPECT_NE(text.find("q8sim: no MIDI system to open the ports on."), std::string::npos) << text;
    EXPECT_EQ(ReadFile(kept), content);
    EXPECT_FALSE(std::filesystem::exists(out));
    return;
  }
  sim->Kill(SIGTERM);
  EXPECT_EQ(sim->Wait(kLimit), 0);
  EXPECT_EQ(ReadFile(out), content) << "the device ran with the file's flash";
  EXPECT_EQ(ReadFile(kept), content);

  // A file that is not there yet is made at exit.
  const std::string fresh = scratch.Path() / "fresh.bin";
  sim = Start({"--name", "Q8 sim test", "--flash", fresh, "--flash-out", out});
  ASSERT_NE(ReadUntilOwnLine(*sim).find("q8sim: ports \"Q8 sim test\" open on "),
            std::string::npos);
  sim->Kill(SIGTERM);
  EXPECT_EQ(sim->Wait(kLimit), 0);
  EXPECT_EQ(ReadFile(fresh).size(), 0x1CC000u);
  EXPECT_EQ(ReadFile(fresh), ReadFile(out));
  EXPECT_NE(ReadFile(fresh), content);
}

}  // namespace
