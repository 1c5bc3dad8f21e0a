#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "resdata.h"

namespace cli {

namespace {

const char* ImagesText() {
  return plat::res::CarriesTestImages() ? "test images (updates only the device simulator)"
                                        : "supplied firmware images";
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, Options* options) {
  // "--simulate" takes its profile only in the "--simulate=PROFILE" form, so that a command
  // after a bare "--simulate" is never taken for a profile.
  std::vector<std::string> args;  // CLI11 takes them last first
  for (int i = argc - 1; i > 0; --i) {
    const std::string arg = argv[i];
    if (arg == "--simulate") {
      options->simulate = true;
    } else if (arg.rfind("--simulate=", 0) == 0) {
      options->simulate = true;
      options->profile = arg.substr(11);
    } else {
      args.push_back(arg);
    }
  }

  CLI::App app{"Updates the firmware of a KORU Q8 over MIDI, without a display.", "q8updater-cli"};
  std::string command;
  app.add_option("command", command, "list, execute or version-check")
      ->required()
      ->check(CLI::IsMember({"list", "execute", "version-check"}));
  std::string in, out;
  auto* inOpt = app.add_option("--in", in, "MIDI input port: exact name or index");
  auto* outOpt = app.add_option("--out", out, "MIDI output port: exact name or index");
  bool simulateHelp = false;  // taken out of the arguments above; listed here for --help
  app.add_flag("--simulate", simulateHelp,
               "attach the built-in simulated device; --simulate=PROFILE for faults");
  app.add_option("--sim-log", options->simLog, "write the simulator's message log to FILE");
  app.add_option("--sim-flash", options->simFlash,
                 "write the simulator's flash to FILE at the end");
  auto* scaleOpt = app.add_option("--time-scale", options->timeScale,
                                  "divide waits and pauses by N (only with --simulate)")
                       ->check(CLI::Range(1.0, 1.0e6));
  app.add_flag("--quiet", options->quiet, "print no progress");
  bool version = false;
  app.add_flag("--version", version, "print the version and which firmware images are built in");

  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return Parsed::Exit0;
  } catch (const CLI::ParseError& e) {
    if (version) {
      std::cout << "q8updater-cli 1.30, " << ImagesText() << "\n";
      return Parsed::Exit0;
    }
    std::cerr
        << "q8updater-cli: " << e.what() << "\n"
        << "usage: q8updater-cli [OPTIONS] list | execute | version-check (--help for more)\n";
    return Parsed::Usage;
  }
  if (version) {
    std::cout << "q8updater-cli 1.30, " << ImagesText() << "\n";
    return Parsed::Exit0;
  }
  if (!options->simulate &&
      (scaleOpt->count() > 0 || !options->simLog.empty() || !options->simFlash.empty())) {
    std::cerr << "q8updater-cli: --time-scale, --sim-log and --sim-flash go only with --simulate\n";
    return Parsed::Usage;
  }
  options->command = command == "list"      ? Command::List
                     : command == "execute" ? Command::Execute
                                            : Command::VersionCheck;
  if (inOpt->count()) options->in = in;
  if (outOpt->count()) options->out = out;
  return Parsed::Run;
}

}  // namespace cli
