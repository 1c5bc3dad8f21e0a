// q8sim as a process: its options, its usage errors, and either a clean refusal on a machine
// without a MIDI system or a clean stop on SIGTERM with its files written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "q8sim_process.h"

namespace {

TEST(Q8sim, HelpNamesEveryOption) {
  Child c = Start({"--help"});
  const std::string out = ReadAll(c.err);
  close(c.err);
  EXPECT_EQ(Wait(c.pid), 0);
  for (const char* option : {"--name", "--profile", "--log", "--flash-out", "KORU Q8"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(Q8sim, UsageErrorsExitWith2) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--profile", "write=2Q"},
       "q8sim: invalid profile item 'write=2Q': expected a pattern of counted letters"},
      {{"--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    Child child = Start(c.args);
    const std::string out = ReadAll(child.err);
    close(child.err);
    EXPECT_EQ(Wait(child.pid), 2) << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST(Q8sim, RefusesWithoutAMidiSystemOrStopsCleanlyOnSigterm) {
  const std::string dir = ::testing::TempDir();
  const std::string log = dir + "/q8sim-test.log", flash = dir + "/q8sim-test.bin";
  std::remove(log.c_str());
  std::remove(flash.c_str());
  Child c = Start({"--name", "Q8 sim test", "--log", log, "--flash-out", flash});
  const std::string out = ReadUntilOwnLine(c.err);
  if (out.find("q8sim: ports \"Q8 sim test\" open on ") != std::string::npos) {
    kill(c.pid, SIGTERM);
    ReadAll(c.err);
    close(c.err);
    EXPECT_EQ(Wait(c.pid), 0);
    std::ifstream in(flash, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(in.tellg()), 0x1CC000L);
    EXPECT_TRUE(std::ifstream(log).good());
  } else {
    ReadAll(c.err);
    close(c.err);
    EXPECT_EQ(Wait(c.pid), 1);
    EXPECT_NE(out.find("q8sim: no MIDI system to open the ports on. ALSA: "), std::string::npos)
        << out;
    EXPECT_FALSE(std::ifstream(flash).good()) << "nothing written when the ports never opened";
  }
}

}  // namespace
