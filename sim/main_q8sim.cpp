// q8sim: the simulated device on the machine's MIDI system, or a trace played back in its place,
// until SIGINT or SIGTERM.
#include <stop_signals.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "sim/device.h"
#include "sim/profile.h"
#include "sim/replay.h"
#include "sim/rtmidi_ports.h"
#include "sim/virtual_ports.h"

namespace {

struct CommandLine {
  std::string name = sim::kDefaultPortName;
  std::string profileText;
  std::string logPath;
  std::string flashOutPath;
  std::string keptFlashPath;
  std::string replayPath;
};

// Parses argv into *line; the exit status when the program ends here (--help, --version, a
// usage error).
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine* line) {
  CLI::App app{
      "Simulated device: answers the updater's SysEx requests on virtual MIDI ports, or "
      "plays back a trace of them (--replay).",
      "q8sim"};
  app.add_option("--name", line->name, "name of the input and output port")->capture_default_str();
  CLI::Option* profile = app.add_option(
      "--profile", line->profileText,
      "fault profile: comma-separated key=value items (signature, system, preset, boot, "
      "submcu, identify, begin, end, erase, erase@ADDR, write, write@ADDR, read@ADDR, "
      "corrupt@ADDR[=N], readmax, stray, lose, chaos, latency, link, flash, noise, "
      "seed)");
  app.add_option("--log", line->logPath,
                 "write every message, one line each, to this file at exit");
  CLI::Option* flashOut = app.add_option("--flash-out", line->flashOutPath,
                                         "write the flash content to this file at exit");
  CLI::Option* flash = app.add_option("--flash", line->keptFlashPath,
                                      "keep the flash in this file across runs: load it at "
                                      "start when it exists, save it at exit");
  CLI::Option* replay =
      app.add_option("--replay", line->replayPath,
                     "in place of the simulated device, play back TRACE, a file that "
                     "q8updater-cli --trace wrote: answer as the trace recorded, until the "
                     "program sends what the trace does not hold next (then exit 1 at the end)")
          ->type_name("TRACE");
  app.set_version_flag("--version", "q8sim " Q8_VERSION, "print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; any other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (replay->count() > 0 && (profile->count() + flash->count() + flashOut->count() > 0)) {
    std::cerr << "q8sim: --replay goes without --profile, --flash and --flash-out: the trace "
                 "holds every answer\n";
    return 2;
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

// The log and the flash files at exit (the flash only of the simulated device); the exit status.
int WriteFiles(const sim::MessageLog& log, const sim::Device* device, const CommandLine& line) {
  std::string error;
  int status = 0;
  if (!line.logPath.empty() && !log.WriteFile(line.logPath, &error)) {
    std::cerr << "q8sim: " << error << '\n';
    status = 1;
  }
  for (const std::string& path : {line.flashOutPath, line.keptFlashPath}) {
    if (device != nullptr && !path.empty() && !device->WriteFlashFile(path, &error)) {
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
  std::unique_ptr<sim::Replay> replay;
  std::optional<sim::Profile> profile;
  if (!line.replayPath.empty()) {
    replay = sim::Replay::Load(line.replayPath, &error);
    if (!replay) {
      std::cerr << "q8sim: --replay: " << error << '\n';
      return 2;
    }
    // Said when it happens: q8sim runs on until it is stopped.
    replay->OnMismatch([](const std::string& text) { std::cerr << "q8sim: " + text + "\n"; });
  } else {
    profile = sim::ParseProfile(line.profileText, &error);
    if (!profile) {
      std::cerr << "q8sim: " << error << '\n';
      return 2;
    }
  }

  // The signals are taken by the wait below; every thread started from here on holds them too.
  plat::signals::HoldStopSignals();

  std::unique_ptr<sim::Device> device;
  if (profile) {
    device = std::make_unique<sim::Device>(*profile);
    // Loaded before the ports open, so that nothing ever sees the flash it replaces.
    if (!line.keptFlashPath.empty() && !LoadKeptFlash(*device, line.keptFlashPath)) return 2;
  }
  sim::Responder& responder = replay ? static_cast<sim::Responder&>(*replay) : *device;
  auto ports = sim::RtMidiPorts::Open(responder, line.name, &error);
  if (!ports) {
    std::cerr << "q8sim: " << error << '\n';
    return 1;
  }
  std::cerr << "q8sim: ports \"" << line.name << "\" open on " << ports->System()
            << "; stop with Ctrl+C\n";

  plat::signals::WaitForStopSignal();
  // What the trace still holds would go nowhere once the ports close.
  if (replay) replay->Halt();
  ports.reset();
  const int status = WriteFiles(replay ? replay->Log() : device->Log(), device.get(), line);
  return replay && !replay->Mismatch().empty() ? 1 : status;
}
