// The simulated device's options, as the command line and the desktop program take them:
// --simulate[=PROFILE] or --sim-replay TRACE, --sim-name NAME, --sim-log FILE, --sim-flash FILE
// and --time-scale N.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "sim/session.h"

namespace sim {

struct CommandLine {
  bool simulate = false;
  SessionOptions options;

  // Adds the options to `app`, for its --help and its parse.
  void Add(CLI::App& app);
  // Parses argv with `app` (throws what CLI::App::parse throws). "--simulate" takes its profile
  // only in the "--simulate=PROFILE" form, so that a word after a bare "--simulate" is never
  // taken for a profile.
  void Parse(CLI::App& app, int argc, char** argv);
  // The others go only with --simulate or --sim-replay (--sim-flash only with --simulate), and
  // those two not together: false with *error saying so.
  bool Check(std::string* error) const;
  // Whether a device is attached: the simulated one, or a trace played back.
  bool Attaches() const { return simulate || !options.replayFile.empty(); }

 private:
  bool listed_ = false;  // --simulate as --help lists it; taken out of argv before the parse
  CLI::Option* scale_ = nullptr;
  CLI::Option* name_ = nullptr;
  CLI::Option* replay_ = nullptr;
};

}  // namespace sim
