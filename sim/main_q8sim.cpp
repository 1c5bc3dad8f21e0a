// q8sim: the simulated device on the machine's MIDI system, until SIGINT or SIGTERM.
#include <stop_signals.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "sim/device.h"
#include "sim/profile.h"
#include "sim/rtmidi_ports.h"
#include "sim/virtual_ports.h"

namespace {

struct CommandLine {
  std::string name = sim::kDefaultPortName;
  std::string profileText;
  std::string logPath;
  std::string flashOutPath;
  std::string keptFlashPath;
};

// Parses argv into *line; the exit status when the program ends here (--help, --version, a
// usage error).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine* line) {
  CLI::App app{"Simulated device: answers the updater's SysEx requests on virtual MIDI ports.",
               "q8sim"};
  app.add_option("--name", line->name, "name of the input and output port")->capture_default_str();
  app.add_option("--profile", line->profileText,
                 "fault profile: comma-separated key=value items (signature, system, preset, boot, "
                 "submcu, identify, begin, end, erase, erase@ADDR, write, write@ADDR, read@ADDR, "
                 "corrupt@ADDR[=N], readmax, stray, lose, chaos, latency, link, flash, noise, "
                 "seed)");
  app.add_option("--log", line->logPath,
                 "write every message, one line each, to this file at exit");
  app.add_option("--flash-out", line->flashOutPath, "write the flash content to this file at exit");
  app.add_option("--flash", line->keptFlashPath,
                 "keep the flash in this file across runs: load it at start when it exists, "
                 "save it at exit");
  app.set_version_flag("--version", "q8sim " Q8_VERSION, "print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; any other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return std::nullopt;
}

// The kept flash file into the device when it exists; false once the failure has been printed.
bool LoadKeptFlash(sim::Device& device, const std::string& keptFlashPath) {
  std::string error;
  std::error_code ec;
  const bool kept = std::filesystem::exists(keptFlashPath, ec);
  if (ec) error = "cannot look for the flash file " + keptFlashPath + ": " + ec.message();
  if (ec || (kept && !device.LoadFlashFile(keptFlashPath, &error))) {
    std::cerr << "q8sim: --flash: " << error << '\n';
    return false;
  }
  return true;
}

// The log and the flash files at exit; the exit status.
int WriteFiles(const sim::Device& device, const CommandLine& line) {
  std::string error;
  int status = 0;
  if (!line.logPath.empty() && !device.WriteLogFile(line.logPath, &error)) {
    std::cerr << "q8sim: " << error << '\n';
    status = 1;
  }
  for (const std::string& path : {line.flashOutPath, line.keptFlashPath}) {
    if (!path.empty() && !device.WriteFlashFile(path, &error)) {
      std::cerr << "q8sim: " << error << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, &line)) return *status;

  std::string error;
  const auto profile = sim::ParseProfile(line.profileText, &error);
  if (!profile) {
    std::cerr << "q8sim: " << error << '\n';
    return 2;
  }

  // The signals are taken by the wait below; every thread started from here on holds them too.
  plat::signals::HoldStopSignals();

  sim::Device device(*profile);
  // Loaded before the ports open, so that nothing ever sees the flash it replaces.
  if (!line.keptFlashPath.empty() && !LoadKeptFlash(device, line.keptFlashPath)) return 2;
  auto ports = sim::RtMidiPorts::Open(device, line.name, &error);
  if (!ports) {
    std::cerr << "q8sim: " << error << '\n';
    return 1;
  }
  std::cerr << "q8sim: ports \"" << line.name << "\" open on " << ports->System()
            << "; stop with Ctrl+C\n";

  plat::signals::WaitForStopSignal();
  ports.reset();
  return WriteFiles(device, line);
}
