// q8sim as a process: its options, its usage errors, and either a clean refusal on a machine
// without a MIDI system or a clean stop on SIGTERM with its files written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
       {"--name", "--profile", "--log", "--flash-out", "KORU Q8", "corrupt@ADDR[=N], readmax,"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(Q8sim, UsageErrorsExitWith2) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--profile", "write=2Q"},
       "q8sim: invalid profile item 'write=2Q': expected a pattern of counted letters"},
      {{"--profile", "readmax=0"},
       "q8sim: invalid profile item 'readmax=0': expected a count of bytes 1-1884160"},
      {{"--bogus"}, "--bogus"},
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

}  // namespace
