// q8sim: the simulated device on the machine's MIDI system, until SIGINT or SIGTERM.
#include <stop_signals.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/device.h"
#include "sim/profile.h"
#include "sim/rtmidi_ports.h"
#include "sim/virtual_ports.h"

int main(int argc, char** argv) {
  std::string name = sim::kDefaultPortName;
  std::string profileText;
  std::string logPath;
  std::string flashOutPath;
  std::string keptFlashPath;

  CLI::App app{"Simulated device: answers the updater's SysEx requests on virtual MIDI ports.",
               "q8sim"};
  app.add_option("--name", name, "name of the input and output port")->capture_default_str();
  app.add_option("--profile", profileText,
                 "fault profile: comma-separated key=value items (signature, system, preset, boot, "
                 "submcu, identify, begin, end, erase, erase@ADDR, write, write@ADDR, read@ADDR, "
                 "corrupt@ADDR[=N], readmax, stray, lose, chaos, latency, noise, seed)");
  app.add_option("--log", logPath, "write every message, one line each, to this file at exit");
  app.add_option("--flash-out", flashOutPath, "write the flash content to this file at exit");
  app.add_option("--flash", keptFlashPath,
                 "keep the flash in this file across runs: load it at start when it exists, "
                 "save it at exit");
  app.set_version_flag("--version", "q8sim " Q8_VERSION, "print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; any other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::string error;
  const auto profile = sim::ParseProfile(profileText, &error);
  if (!profile) {
    std::cerr << "q8sim: " << error << '\n';
    return 2;
  }

  // The signals are taken by the wait below; every thread started from here on holds them too.
  plat::signals::HoldStopSignals();

  sim::Device device(*profile);
  // Loaded before the ports open, so that nothing ever sees the flash it replaces.
  if (!keptFlashPath.empty()) {
    std::error_code ec;
    const bool kept = std::filesystem::exists(keptFlashPath, ec);
    if (ec) error = "cannot look for the flash file " + keptFlashPath + ": " + ec.message();
    if (ec || (kept && !device.LoadFlashFile(keptFlashPath, &error))) {
      std::cerr << "q8sim: --flash: " << error << '\n';
      return 2;
    }
  }
  auto ports = sim::RtMidiPorts::Open(device, name, &error);
  if (!ports) {
    std::cerr << "q8sim: " << error << '\n';
    return 1;
  }
  std::cerr << "q8sim: ports \"" << name << "\" open on " << ports->System()
            << "; stop with Ctrl+C\n";

  plat::signals::WaitForStopSignal();
  ports.reset();

  int status = 0;
  if (!logPath.empty() && !device.WriteLogFile(logPath, &error)) {
    std::cerr << "q8sim: " << error << '\n';
    status = 1;
  }
  for (const std::string& path : {flashOutPath, keptFlashPath}) {
    if (!path.empty() && !device.WriteFlashFile(path, &error)) {
      std::cerr << "q8sim: " << error << '\n';
      status = 1;
    }
  }
  return status;
}
