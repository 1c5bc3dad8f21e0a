// The station and --wait over a JACK server, with q8sim processes started and stopped as units
// are plugged in and out. Each unit is judged by its own device: the flash that q8sim writes at
// its end and the messages that its log holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "transport_fixture.h"

namespace {

using namespace transport;
using namespace std::chrono_literals;

constexpr const char* kBeginUpdate = "F0 52 00 6E 01 F7";
constexpr const char* kEndUpdate = "F0 52 00 6E 04 F7";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a station's output that report a unit or the run, without its progress.
std::vector<std::string> ResultLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out))
    if (line.rfind("unit ", 0) == 0 || line.rfind("station: ", 0) == 0) lines.push_back(line);
  return lines;
}

class StationTest : public TransportTest {
 protected:
  // A unit: q8sim under `name` with `profile`, its log and its flash in files of its own.
  struct Unit {
    std::string tag;
    std::unique_ptr<Process> sim;
    fs::path log, flash;
  };
  Unit PlugIn(const std::string& name, const std::string& tag, const std::string& profile = "") {
    Unit unit{tag, nullptr, dir / (tag + ".log"), dir / (tag + ".bin")};
    std::vector<std::string> extra = {"--log", unit.log.string(), "--flash-out",
                                      unit.flash.string()};
    if (!profile.empty()) extra.insert(extra.end(), {"--profile", profile});
    unit.sim = StartSim(name, tag, extra);
    return unit;
  }
  // Unplugs it: q8sim ends, and writes its flash.
  static void Unplug(Unit& unit) { EXPECT_EQ(StopSim(*unit.sim), 0) << unit.sim->Err(); }

  // The station's line for unit `n`, once it is there.
  static bool ReportsUnit(Process& station, int n) {
    return station.WaitForText("unit " + std::to_string(n) + ": ", false, 120s);
  }
  // The station waits for unit `n`: the one before it has gone.
  static bool WaitsForUnit(Process& station, int n) {
    return station.WaitForText("Waiting for unit " + std::to_string(n) + ": ", true, 60s);
  }
  static int Interrupt(Process& station) {
    kill(station.Pid(), SIGINT);
    return station.Wait(60s);
  }
};

TEST_F(StationTest, UpdatesEachUnitAsItComesAndLogsIt) {
  Q8_REQUIRE_JACK_SERVER();
  const fs::path log = dir / "units.jsonl";
  auto station = StartCli({"--quiet", "station", "--log", log.string()}, "station");
  ASSERT_TRUE(WaitsForUnit(*station, 1)) << station->Err();

  // The second unit refuses a SYSTEM block every time: the update fails half-way.
  const char* profiles[3] = {"", "write@70000=50R", ""};
  std::vector<Unit> units;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("unit " + std::to_string(n));
    units.push_back(PlugIn("KORU Q8", "unit" + std::to_string(n), profiles[n - 1]));
    ASSERT_TRUE(ReportsUnit(*station, n)) << station->Err();
    Unplug(units.back());
    ASSERT_TRUE(WaitsForUnit(*station, n + 1)) << station->Err();
  }
  EXPECT_EQ(Interrupt(*station), 1) << "a unit failed";

  // Each device holds what its line says.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("unit " + std::to_string(n));
    const Unit& unit = units[static_cast<std::size_t>(n - 1)];
    const std::string flash = Slurp(unit.flash);
    ASSERT_EQ(flash.size(), 0x1CC000u);
    const std::string deviceLog = Slurp(unit.log);
    // Updated once, never twice.
    EXPECT_EQ(TimesReceived(deviceLog, kBeginUpdate), 1);
    if (n == 2) {
      EXPECT_NE(DifferenceFromImages(flash), "");
      EXPECT_EQ(TimesReceived(deviceLog, kEndUpdate), 0);
    } else {
      EXPECT_EQ(DifferenceFromImages(flash), "");
      EXPECT_EQ(TimesReceived(deviceLog, kEndUpdate), 1);
    }
  }

  const std::string ports = "MIDI IN \"KORU Q8\", MIDI OUT \"KORU Q8\"";
  const std::string updated =
      "SYSTEM 1.20 -> 1.30, PRESET 1.00 -> 1.00, BOOT 0.90 -> 1.00, "
      "SUBMCU 1.00 -> 1.01";
  const std::vector<std::string> lines = ResultLines(station->Out());
  ASSERT_EQ(lines.size(), 4u) << station->Out();
  const std::regex unit(R"re(unit (\d): (completed|failed) "([^"]*)" in \d+\.\d s; (.*))re");
  const struct {
    const char* result;
    const char* text;
    std::string rest;
  } expected[3] = {
      {"completed", "Version update completed.", ports + "; " + updated},
      {"failed", "Transfer error occurred.",
       ports + "; SYSTEM 1.20 -> ?, PRESET 1.00 -> ?, BOOT 0.90 -> ?, SUBMCU 1.00 -> ?"},
      {"completed", "Version update completed.", ports + "; " + updated},
  };
  for (int n = 1; n <= 3; ++n) {
    std::smatch m;
    const std::string& line = lines[static_cast<std::size_t>(n - 1)];
    ASSERT_TRUE(std::regex_match(line, m, unit)) << line;
    EXPECT_EQ(m[1], std::to_string(n));
    EXPECT_EQ(m[2], expected[n - 1].result);
    EXPECT_EQ(m[3], expected[n - 1].text);
    EXPECT_EQ(m[4], expected[n - 1].rest);
  }
  EXPECT_EQ(lines[3], "station: 3 units, 2 completed, 1 failed");
  EXPECT_EQ(station->Err().find("Error: "), station->Err().find("Error: Transfer error"))
      << "the failed unit alone has an error: " << station->Err();

  // The log: one JSON line per unit, in execute --json's fields with the time and the number.
  const std::vector<std::string> logLines = Lines(Slurp(log));
  ASSERT_EQ(logLines.size(), 3u);
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  std::string lastTime;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("log line " + std::to_string(n));
    const auto doc = nlohmann::json::parse(logLines[static_cast<std::size_t>(n - 1)]);
    EXPECT_EQ(doc["unit"], n);
    const std::string time = doc["time"];
    EXPECT_TRUE(std::regex_match(time, utc)) << time;
    EXPECT_GE(time, lastTime);
    lastTime = time;
    EXPECT_EQ(doc["ports"]["in"], "KORU Q8");
    EXPECT_EQ(doc["ports"]["out"], "KORU Q8");
    EXPECT_EQ(doc["outcome"]["result"], expected[n - 1].result);
    EXPECT_EQ(doc["outcome"]["text"], expected[n - 1].text);
    EXPECT_EQ(doc["versions"]["before"]["SYSTEM"]["device"], "1.20");
    EXPECT_EQ(doc["regions"].size(), 5u);
    if (n == 2) {
      EXPECT_TRUE(doc["versions"]["after"].is_null());
      EXPECT_LT(doc["bytesWritten"].get<int>(), 1531904);
    } else {
      EXPECT_EQ(doc["versions"]["after"]["SYSTEM"]["device"], "1.30");
      EXPECT_EQ(doc["bytesWritten"], 1531904);
    }
  }
}

// Two stations, in slots 1 and 2: each updates the units under its own slot's names alone.
TEST_F(StationTest, TwoStationsEachUpdateTheirOwnUnits) {
  Q8_REQUIRE_JACK_SERVER();
  auto first = StartCli({"--quiet", "station"}, "first");
  ASSERT_TRUE(WaitsForUnit(*first, 1)) << first->Err();  // it holds slot 1 from now on
  auto second = StartCli({"--quiet", "station"}, "second");
  ASSERT_TRUE(WaitsForUnit(*second, 1)) << second->Err();
  EXPECT_NE(second->Err().find("\"KORU Q8 (2)\""), std::string::npos) << second->Err();

  // The second slot's unit first: the first station does not take it.
  Unit two = PlugIn("KORU Q8 (2)", "two");
  ASSERT_TRUE(ReportsUnit(*second, 1)) << second->Err();
  Unit one = PlugIn("KORU Q8", "one");
  ASSERT_TRUE(ReportsUnit(*first, 1)) << first->Err();
  Unplug(two);
  Unplug(one);
  ASSERT_TRUE(WaitsForUnit(*first, 2)) << first->Err();
  ASSERT_TRUE(WaitsForUnit(*second, 2)) << second->Err();
  EXPECT_EQ(Interrupt(*first), 0) << first->Err();
  EXPECT_EQ(Interrupt(*second), 0) << second->Err();

  for (const Unit* unit : {&one, &two}) {
    SCOPED_TRACE(unit->tag);
    EXPECT_EQ(DifferenceFromImages(Slurp(unit->flash)), "");
    EXPECT_EQ(TimesReceived(Slurp(unit->log), kBeginUpdate), 1);
  }
  const auto onlyUnit = [](Process& station, const std::string& name) {
    const std::vector<std::string> lines = ResultLines(station.Out());
    ASSERT_EQ(lines.size(), 2u) << station.Out();
    EXPECT_EQ(lines[0].rfind("unit 1: completed \"Version update completed.\" in ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("; MIDI IN \"" + name + "\", MIDI OUT \"" + name + "\"; "),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "station: 1 unit, 1 completed, 0 failed");
  };
  onlyUnit(*first, "KORU Q8");
  onlyUnit(*second, "KORU Q8 (2)");
}

// --wait: the command starts once the device is plugged in, on the ports that have come.
TEST_F(StationTest, WaitStartsTheCommandOnceTheDeviceIsIn) {
  Q8_REQUIRE_JACK_SERVER();
  auto cli = StartCli({"--quiet", "--wait=100", "execute"}, "cli");
  ASSERT_TRUE(cli->WaitForText("Waiting for MIDI IN and MIDI OUT \"KORU Q8\"", true, 60s))
      << cli->Err();
  Unit unit = PlugIn("KORU Q8", "unit");
  EXPECT_EQ(cli->Wait(120s), 0) << cli->Err();
  Unplug(unit);
  EXPECT_EQ(DifferenceFromImages(Slurp(unit.flash)), "");
  EXPECT_EQ(TimesReceived(Slurp(unit.log), kBeginUpdate), 1);
}

}  // namespace
