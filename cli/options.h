// Command line of q8updater-cli.
#pragma once

#include <optional>
#include <string>

namespace cli {

enum class Command { List, Execute, VersionCheck };

struct Options {
  Command command = Command::Execute;
  std::optional<std::string> in, out;  // a port's exact name or its index
  bool simulate = false;
  std::string profile;  // the simulator's fault profile
  std::string simLog, simFlash;
  double timeScale = 1.0;
  bool quiet = false;
};

enum class Parsed { Run, Exit0, Usage };

// Parses argv into `options`. Usage errors and --help/--version are printed here.
Parsed ParseOptions(int argc, char** argv, Options* options);

}  // namespace cli
