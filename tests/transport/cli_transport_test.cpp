// q8updater-cli against q8sim over a JACK server: separate processes, real MIDI ports, default
// port selection only. Each case is judged against the same command run with the in-process
// simulator: the same exit status and texts, the same messages on the wire and the same flash;
// a dump holds that flash byte for byte.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_output.h"
#include "transport_fixture.h"

namespace {

using namespace transport;
using namespace std::chrono_literals;

struct Case {
  const char* name;
  const char* command;
  const char* profile;
  // Words after the command. kOwnFile stands for a file of each run's own: a dump of the whole
  // flash, which must then hold exactly what that run's device holds at its end.
  std::vector<std::string> more = {};
};

constexpr const char* kOwnFile = "FILE";

// The command's words for a run tagged `tag`, with kOwnFile made a file of that run.
std::vector<std::string> Words(const Case& c, const fs::path& dir, const std::string& tag) {
  std::vector<std::string> words = {"--quiet", c.command};
  for (const std::string& word : c.more)
    words.push_back(word == kOwnFile ? (dir / (tag + ".dump")).string() : word);
  return words;
}

bool WritesAFile(const Case& c) {
  return std::find(c.more.begin(), c.more.end(), kOwnFile) != c.more.end();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CliOverJack : public TransportTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CliOverJack, BehavesAsWithTheInProcessSimulator) {
  Q8_REQUIRE_JACK_SERVER();
  const Case& c = GetParam();
  const std::string profile = c.profile;

  // The reference: the in-process simulator, in a slot of its own folder.
  std::vector<std::string> localArgs = {"--simulate=" + profile, "--sim-log",
                                        (dir / "local.log").string(), "--sim-flash",
                                        (dir / "local.bin").string()};
  const auto localWords = Words(c, dir, "local");
  localArgs.insert(localArgs.end(), localWords.begin(), localWords.end());
  auto local = StartCli(localArgs, "local");
  const int localStatus = local->Wait(150s);
  ASSERT_GE(localStatus, 0);

  auto sim = StartSim("KORU Q8", "sim",
                      {"--profile", profile, "--log", (dir / "sim.log").string(), "--flash-out",
                       (dir / "sim.bin").string()});
  auto cli = StartCli(Words(c, dir, "cli"), "cli");
  const int status = cli->Wait(150s);
  EXPECT_EQ(StopSim(*sim), 0) << sim->Err();
  // Neither process let a library print on its own.
  EXPECT_EQ(sim->Err(), "q8sim: ports \"KORU Q8\" open on JACK; stop with Ctrl+C\n");

  EXPECT_EQ(status, localStatus) << cli->Err();
  EXPECT_EQ(cli->Err(), local->Err());
  EXPECT_EQ(WithoutTimes(cli->Out()), WithoutTimes(local->Out()));
  const auto sent = Messages(dir / "sim.log");
  EXPECT_GE(sent.size(), 2u);
  EXPECT_EQ(sent, Messages(dir / "local.log"));
  const std::string flash = Slurp(dir / "sim.bin");
  EXPECT_EQ(flash.size(), 0x1CC000u);
  EXPECT_TRUE(flash == Slurp(dir / "local.bin")) << "the flash differs";
  if (WritesAFile(c)) {
    EXPECT_TRUE(Slurp(dir / "cli.dump") == flash)
        << "the dump over JACK differs from q8sim's flash";
    EXPECT_TRUE(Slurp(dir / "local.dump") == Slurp(dir / "local.bin"))
        << "the in-process dump differs from its flash";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliOverJack,
    ::testing::Values(Case{"Execute", "execute", ""}, Case{"VersionCheck", "version-check", ""},
                      // Three refusals of one block, then acknowledged: the block is sent again.
                      Case{"ExecuteWithRefusedBlock", "execute", "write@4B000=3R"},
                      // A device outside its update mode: the box, and nothing erased.
                      Case{"ExecuteRefusedBegin", "execute", "begin=11"},
                      // Every written region read back before End Update.
                      Case{"ExecuteVerify", "execute", "", {"--verify"}},
                      // SYSTEM reads back wrong once: erased, written and read back again.
                      Case{"ExecuteVerifyRewritesOnce", "execute", "corrupt@66000=1", {"--verify"}},
                      Case{"Dump", "dump", "", {kOwnFile}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// q8sim killed in the middle of a block transfer: its ports go, every later send fails, and the
// CLI ends with the block transfer's time-out box instead of waiting for ever.
TEST_F(TransportTest, SimulatorKilledDuringTheUpdateEndsWithTheTimeOutBox) {
  Q8_REQUIRE_JACK_SERVER();
  auto sim = StartSim("KORU Q8", "sim");
  auto cli = StartCli({"execute"}, "cli");
  // Progress comes as plain lines, one at each quarter of an image: this is inside a transfer.
  ASSERT_TRUE(cli->WaitForText("25%  Data transmit", false, 60s)) << cli->Out() << cli->Err();
  kill(sim->Pid(), SIGKILL);
  EXPECT_EQ(sim->Wait(10s), 128 + SIGKILL);
  const int status = cli->Wait(120s);
  EXPECT_EQ(status, 1) << "-1 means it still ran after two minutes";
  EXPECT_EQ(cli->Err(), "Error: Time out error(2)\n");
  EXPECT_EQ(cli->Out().find("Version update completed."), std::string::npos);
}

// --simulate beside a device on the server under the very name the slot preselects: the lists
// hold the built-in simulator alone, and the command reaches it and nothing else. Without
// --simulate the same copy lists the device on the server.
TEST_F(TransportTest, SimulateReachesTheBuiltInDeviceAloneBesideOneOfTheSameName) {
  Q8_REQUIRE_JACK_SERVER();
  const fs::path outside = dir / "outside.log", builtIn = dir / "builtin.log";
  auto sim = StartSim("KORU Q8", "sim", {"--profile", "system=1.50", "--log", outside.string()});
  auto listed = StartCli({"list"}, "listed");
  EXPECT_EQ(listed->Wait(120s), 0) << listed->Err();
  EXPECT_EQ(listed->Out(), "MIDI IN\n*  0  KORU Q8\nMIDI OUT\n*  0  KORU Q8\n");

  auto alone = StartCli({"--simulate", "list"}, "alone");
  EXPECT_EQ(alone->Wait(120s), 0) << alone->Err();
  EXPECT_EQ(alone->Out(), "MIDI IN\n*  0  KORU Q8\nMIDI OUT\n*  0  KORU Q8\n");
  auto check = StartCli({"--simulate", "--sim-log", builtIn.string(), "version-check"}, "check");
  EXPECT_EQ(check->Wait(120s), 0) << check->Err();
  EXPECT_EQ(check->Out().rfind("SYSTEM:\t\t1.20 -> 1.30\n", 0), 0u) << check->Out();
  EXPECT_EQ(StopSim(*sim), 0);
  EXPECT_NE(Slurp(builtIn).find(" rx "), std::string::npos);
  EXPECT_EQ(Slurp(outside).find(" rx "), std::string::npos) << "the device on the server was asked";
}

// A trace of an update by the in-process simulator that refused one block three times, played
// back by q8sim over JACK: the program does the same over real ports, to the same end, and q8sim
// ends cleanly, having answered every message as the trace did.
TEST_F(TransportTest, Q8simReplaysATraceOverJackToTheSameEnd) {
  Q8_REQUIRE_JACK_SERVER();
  const fs::path recorded = dir / "recorded.trace", replayed = dir / "replayed.trace";
  auto local =
      StartCli({"--simulate=write@4B000=3R", "--trace", recorded.string(), "execute"}, "local");
  ASSERT_EQ(local->Wait(150s), 0) << local->Err();

  auto sim = StartSim("KORU Q8", "sim",
                      {"--replay", recorded.string(), "--log", (dir / "sim.log").string()});
  auto cli = StartCli({"--trace", replayed.string(), "execute"}, "cli");
  const int status = cli->Wait(150s);
  EXPECT_EQ(StopSim(*sim), 0) << sim->Err();
  EXPECT_EQ(sim->Err(), "q8sim: ports \"KORU Q8\" open on JACK; stop with Ctrl+C\n");
  EXPECT_EQ(status, 0) << cli->Err();
  EXPECT_EQ(WithoutTimes(cli->Out()), WithoutTimes(local->Out()));
  EXPECT_EQ(cli->Err(), "");
  const auto wire = Messages(recorded);
  EXPECT_GT(wire.size(), 700u);
  EXPECT_TRUE(Messages(replayed) == wire) << "the messages over JACK differ from the trace's";
  std::vector<std::string> received;
  for (const std::string& line : Messages(dir / "sim.log"))
    if (line.rfind("rx ", 0) == 0) received.push_back("out " + line.substr(3));
  std::vector<std::string> sent;
  for (const std::string& line : wire)
    if (line.rfind("out ", 0) == 0) sent.push_back(line);
  EXPECT_TRUE(received == sent) << "q8sim received other messages than the trace's";
}

}  // namespace

namespace {

using namespace transport;
using namespace std::chrono_literals;

// Each q8sim takes two JACK clients and each CLI three (its watcher, input and output), beside
// the server's own and short-lived probes; the server takes about a hundred: sixteen pairs leave
// a fifth of it free.
constexpr int kDevices = 16;

// The updater's MIDI ports on the server, once there are `wanted` of them or at the deadline.
int CountOwnPorts(int wanted, Clock::duration limit) {
  jack_client_t* client = jack_client_open("q8-transport-test", JackNoStartServer, nullptr);
  if (client == nullptr) return -1;
  int count = 0;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    count = 0;
    if (const char** ports = jack_get_ports(client, "^q8updater", JACK_DEFAULT_MIDI_TYPE, 0)) {
      for (const char** p = ports; *p != nullptr; ++p) ++count;
      jack_free(ports);
    }
    if (count >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  jack_client_close(client);
  return count;
}

// The list's lines for names given one a line, as "  NN  NAME".
std::string Indexed(const std::string& names) {
  std::istringstream in(names);
  std::string text;
  int i = 0;
  for (std::string name; std::getline(in, name); ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "  %2d  ", i);
    text += index + name + "\n";
  }
  return text;
}

// A list without the mark of the preselected entry.
std::string Unmarked(std::string list) {
  for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
    if (list[at] == '*') list[at] = ' ';
    if (list.find('\n', at) == std::string::npos) break;
  }
  return list;
}

// N devices named as the slots preselect them and N copies started together, with no port
// options: each copy takes its own slot and, through it, its own device.
TEST_F(TransportTest, ManyDevicesEachUpdatedOnceByTheCopyOfItsSlot) {
  Q8_REQUIRE_JACK_SERVER();
  auto local = StartCli(
      {"--simulate", "--sim-flash", (dir / "local.bin").string(), "--quiet", "execute"}, "local");
  ASSERT_EQ(local->Wait(150s), 0) << local->Err();
  const std::string expected = Slurp(dir / "local.bin");

  std::vector<std::unique_ptr<Process>> sims, clis;
  for (int k = 1; k <= kDevices; ++k) {
    const std::string tag = "sim" + std::to_string(k);
    const std::string name = k == 1 ? "KORU Q8" : "KORU Q8 (" + std::to_string(k) + ")";
    sims.push_back(StartSim(name, tag,
                            {"--log", (dir / (tag + ".log")).string(), "--flash-out",
                             (dir / (tag + ".bin")).string()}));
  }
  for (int k = 1; k <= kDevices; ++k)
    clis.push_back(StartCli({"--quiet", "execute"}, "cli" + std::to_string(k)));

  // While the copies hold their ports, a further copy lists the devices alone, not them.
  std::string names;
  for (int k = 1; k <= kDevices; ++k)
    names += (k == 1 ? std::string("KORU Q8") : "KORU Q8 (" + std::to_string(k) + ")") + "\n";
  EXPECT_GE(CountOwnPorts(2 * kDevices, 60s), 2 * kDevices);
  auto list = StartCli({"list"}, "list");
  EXPECT_EQ(list->Wait(60s), 0);
  EXPECT_EQ(Unmarked(list->Out()), "MIDI IN\n" + Indexed(names) + "MIDI OUT\n" + Indexed(names));
  for (auto& cli : clis) {
    EXPECT_EQ(cli->Wait(150s), 0) << cli->Err();
    EXPECT_EQ(cli->Err(), "");
  }
  for (int k = 1; k <= kDevices; ++k) {
    const std::string tag = "sim" + std::to_string(k);
    EXPECT_EQ(StopSim(*sims[k - 1]), 0) << tag;
    const auto messages = Messages(dir / (tag + ".log"));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "rx F0 7E 00 06 01 F7"), 1) << tag;
    EXPECT_TRUE(Slurp(dir / (tag + ".bin")) == expected) << tag << ": the flash differs";
  }
}

}  // namespace
