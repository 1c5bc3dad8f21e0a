/*
 * Registers the simulator's options with CLI11, parses argv into SessionOptions and rejects
 * combinations that don't fit together. Add must run first, because it stores the option pointers
 * whose counts Check reads. Parse then picks the --simulate forms out of argv itself and leaves
 * the rest to CLI11, so Check gives a true verdict only after both.
 */
#include "sim/sim_options.h"

#include <cstdlib>
#include <vector>

namespace sim {

namespace {

constexpr double kMaxTimeScale = 1e6;

// A whole-text number from 1 to kMaxTimeScale. Not a range check on a parsed double, which NaN
// would pass: every comparison with it is false.
std::string TimeScaleError(std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the text, so "10x" is refused although strtod reads 10
  // from it.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 1 && value <= kMaxTimeScale))
    return "expected a number from 1 to 1000000, not \"" + text + "\"";
  // An empty string tells CLI11 that the value passed.
  return {};
}

}  // namespace

void CommandLine::Add(CLI::App& app) {
  // Registered so that --help lists it; Parse sets `simulate` and never hands CLI11 this flag.
  app.add_flag("--simulate", listed_,
               "attach the built-in simulated device; --simulate=PROFILE for faults");
  replay_ = app.add_option("--sim-replay", options.replayFile,
                           "in place of --simulate, attach a device that plays back TRACE, a "
                           "file that --trace wrote: it answers as the trace recorded, until the "
                           "program sends what the trace does not hold next")
                ->type_name("TRACE");
  app.add_option("--sim-log", options.logFile, "write the simulator's message log to FILE")
      ->type_name("FILE");
  app.add_option("--sim-flash", options.flashFile,
                 "take the simulator's flash from FILE when it exists, and write it there at "
                 "the end")
      ->type_name("FILE");
  name_ = app.add_option("--sim-name", options.portName,
                         "the simulator's port name, as given byte for byte; default: the name "
                         "that this copy's instance slot preselects")
              ->type_name("NAME");
  scale_ =
      app.add_option("--time-scale", options.timeScale,
                     "divide waits and pauses by N, from 1 to 1000000 (only with --simulate or "
                     "--sim-replay)")
          ->type_name("N")
          ->check(CLI::Validator(TimeScaleError, ""));
}

void CommandLine::Parse(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args;  // CLI11 takes them last first
  // Walking backwards stores the leftmost profile last: "--simulate=a --simulate=b" leaves "a".
  for (int i = argc - 1; i > 0; --i) {
    const std::string arg = argv[i];
    if (arg == "--simulate") {
      simulate = true;
    } else if (arg.rfind("--simulate=", 0) == 0) {
      simulate = true;
      // 11 is the length of "--simulate=".
      options.profile = arg.substr(11);
    } else {
      args.push_back(arg);
    }
  }
  app.parse(args);
}

bool CommandLine::Check(std::string* error) const {
  const bool replay = replay_->count() > 0;
  if (simulate && replay) {
    *error = "--sim-replay goes without --simulate";
    return false;
  }
  // An empty file name would make Attaches() false although the option was given.
  if (replay && options.replayFile.empty()) {
    *error = "--sim-replay needs the TRACE file to play back";
    return false;
  }
  if (replay && !options.flashFile.empty()) {
    *error = "--sim-flash goes only with --simulate: the trace holds every answer";
    return false;
  }
  // Counts tell a given option from its default, so "--time-scale 1" alone is refused too.
  if (simulate || replay ||
      (scale_->count() == 0 && name_->count() == 0 && options.logFile.empty() &&
       options.flashFile.empty()))
    return true;
  *error =
      "--time-scale, --sim-name, --sim-log and --sim-flash go only with --simulate (all but "
      "--sim-flash also with --sim-replay)";
  return false;
}

}  // namespace sim
