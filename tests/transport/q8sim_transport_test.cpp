// q8sim over a running JACK server: a MIDI program on the machine finds its ports, gets its
// answers, and q8sim writes its log and flash when it is stopped.
#include <RtMidi.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "hex.h"
#include "protocol/messages.h"
#include "transport_fixture.h"

namespace {

template <class Port>
int FindPort(Port& port, const std::string& name) {
  for (unsigned i = 0; i < port.getPortCount(); ++i)
    if (port.getPortName(i).find(name) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The next message to arrive within `limit`, or "no answer".
std::string Next(RtMidiIn& in, std::chrono::milliseconds limit) {
  std::vector<unsigned char> message;
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    in.getMessage(&message);
    if (!message.empty()) return ToHex(message.data(), message.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return "no answer";
}

// Sends `request` until an answer comes, since a new connection takes a moment to carry
// messages; the answers to the repeats are then let go by, so that none is taken for the answer
// to a later request.
std::string Connect(RtMidiOut& out, RtMidiIn& in, const std::vector<std::uint8_t>& request) {
  std::string answer = "no answer";
  for (int attempt = 0; attempt < 50 && answer == "no answer"; ++attempt) {
    out.sendMessage(request.data(), request.size());
    answer = Next(in, std::chrono::milliseconds(200));
  }
  while (Next(in, std::chrono::milliseconds(500)) != "no answer") {
  }
  return answer;
}

// Sends `request` once: a repeat would meet the device's fault profile a second time.
std::string Ask(RtMidiOut& out, RtMidiIn& in, const std::vector<std::uint8_t>& request) {
  out.sendMessage(request.data(), request.size());
  return Next(in, std::chrono::seconds(10));
}

// A MIDI program's ports on the JACK server, connected to q8sim's ports of `name`.
struct ProgramOverJack {
  RtMidiIn in{RtMidi::UNIX_JACK, "q8sim-test"};
  RtMidiOut out{RtMidi::UNIX_JACK, "q8sim-test"};
  // False when q8sim's ports are not listed.
  bool Open(const std::string& name) {
    in.ignoreTypes(false, true, true);
    const int inPort = FindPort(in, name), outPort = FindPort(out, name);
    if (inPort < 0 || outPort < 0) return false;
    in.openPort(static_cast<unsigned>(inPort));
    out.openPort(static_cast<unsigned>(outPort));
    return true;
  }
};

class Q8simTransport : public transport::TransportTest {};

TEST_F(Q8simTransport, AnswersAMidiProgramOverJack) {
  Q8_REQUIRE_JACK_SERVER();
  const std::string name = "Q8 transport " + std::to_string(getpid());
  const std::string log = dir / "q8sim.log", flash = dir / "q8sim.bin";
  auto sim =
      StartSim(name, "sim",
               {"--profile", "signature=6E002800,write=1R", "--log", log, "--flash-out", flash});
  ASSERT_FALSE(HasFailure());  // its ports did not open

  {
    ProgramOverJack program;
    ASSERT_TRUE(program.Open(name));
    RtMidiIn& in = program.in;
    RtMidiOut& out = program.out;

    EXPECT_EQ(Connect(out, in, Hex("F0 7E 00 06 01 F7")),
              "F0 7E 00 06 02 52 6E 00 28 00 53 49 4D 31 F7");
    EXPECT_EQ(Ask(out, in, Hex("F0 52 00 6E 01 F7")), "F0 52 00 6E 00 00 F7");
    std::uint8_t erase[msg::kEraseFlashLength];
    msg::BuildEraseFlash(erase, 0x6E, 0x170000, 4096);
    EXPECT_EQ(Ask(out, in, {erase, erase + sizeof erase}), "F0 52 00 6E 00 00 F7");
    std::vector<std::uint8_t> block(4096);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    std::vector<std::uint8_t> write(msg::WriteBlockLength(4096));
    msg::BuildWriteBlock(write.data(), 0x6E, 0x170000, block.data(), 4096);
    EXPECT_EQ(Ask(out, in, write), "F0 52 00 6E 00 01 F7") << "write=1R";
    EXPECT_EQ(Ask(out, in, write), "F0 52 00 6E 00 00 F7");
  }

  EXPECT_EQ(StopSim(*sim), 0);
  std::ifstream flashFile(flash, std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(flashFile)),
                                        std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 0x1CC000u);
  std::vector<std::uint8_t> written(image.begin() + 0x170000, image.begin() + 0x171000);
  std::vector<std::uint8_t> expected(4096);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  EXPECT_EQ(written, expected);
  std::ifstream logFile(log);
  std::string line, last;
  int lines = 0;
  while (std::getline(logFile, line)) {
    ++lines;
    last = line;
  }
  EXPECT_GE(lines, 10);
  EXPECT_NE(last.find(" tx F0 52 00 6E 00 00 F7"), std::string::npos) << last;
}

// q8sim playing back a trace says at once on standard error where the program left it: a
// message that is not the trace's next "out" line gets no answer, and q8sim exits 1 at the end.
// The trace holds the Identity Request many times, so that the repeats that open the connection
// each find theirs.
TEST_F(Q8simTransport, AReplayThatTheProgramLeavesEndsWithExit1) {
  Q8_REQUIRE_JACK_SERVER();
  const std::string name = "Q8 replay " + std::to_string(getpid());
  const transport::fs::path trace = dir / "identify.trace";
  {
    std::ofstream out(trace);
    for (int i = 0; i < 60; ++i)
      out << 2 * i << " out F0 7E 00 06 01 F7\n"
          << 2 * i + 1 << " in F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7\n";
  }
  auto sim = StartSim(name, "sim", {"--replay", trace.string()});
  ASSERT_FALSE(HasFailure());  // its ports did not open
  {
    ProgramOverJack program;
    ASSERT_TRUE(program.Open(name));
    RtMidiIn& in = program.in;
    RtMidiOut& out = program.out;
    EXPECT_EQ(Connect(out, in, Hex("F0 7E 00 06 01 F7")),
              "F0 7E 00 06 02 52 6E 00 08 00 53 49 4D 31 F7");
    const std::vector<std::uint8_t> begin = Hex("F0 52 00 6E 01 F7");
    out.sendMessage(begin.data(), begin.size());
    // An answer takes a few of the server's 10.7 ms cycles.
    EXPECT_EQ(Next(in, std::chrono::seconds(2)), "no answer");
  }
  EXPECT_EQ(StopSim(*sim), 1);
  const std::regex report(
      "q8sim: ports \"Q8 replay [0-9]+\" open on JACK; stop with Ctrl\\+C\n"
      "q8sim: replay: trace line [0-9]+: the program sent a message that differs at byte 1 "
      "\\(trace 0x7E, sent 0x52\\)\n"
      "  trace: F0 7E 00 06 01 F7\n"
      "  sent:  F0 52 00 6E 01 F7\n");
  EXPECT_TRUE(std::regex_match(sim->Err(), report)) << sim->Err();
}

}  // namespace
