// Command line of q8updater-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/sim_options.h"

namespace cli {

enum class Command { List, Execute, VersionCheck, Verify, Dump, Station };

// A part of the device's flash.
struct Range {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

struct Options {
  Command command = Command::Execute;
  std::optional<std::string> in, out;  // a port's exact name or its index
  sim::CommandLine simulation;         // --simulate and the simulated device's files
  bool quiet = false;
  bool verify = false;  // execute and station --verify: read back what the update wrote
  bool json = false;    // list, version-check, verify and execute as one JSON document
  std::string trace;    // every message in and out, to this file
  std::string dumpFile;
  std::optional<Range> range;  // dump: a part of the flash, else all of it
  // --wait: wait until the ports exist, at most this many seconds when given
  bool wait = false;
  std::optional<double> waitSeconds;
  std::string log;  // station: one JSON line per unit, appended to this file
};

enum class Parsed { Run, Exit0, Usage };

// Parses argv into `options`. Usage errors and --help/--version are printed here.
Parsed ParseOptions(int argc, char** argv, Options* options);

// "ADDRESS:SIZE", each decimal or 0x-hexadecimal, inside a flash of `flashSize` bytes and not
// empty; nullopt with *error saying what is wrong.
std::optional<Range> ParseRange(const std::string& text, std::uint32_t flashSize,
                                std::string* error);

}  // namespace cli
