// One running copy of a program that takes an instance slot, with a lock folder of the test's
// (Q8UPDATER_LOCK_DIR) so that only the test's own copies share its slots: by default the slot
// probe (which prints the slot it got and keeps it until its standard input closes), or any
// program with its arguments, such as q8updater-cli.
// A copy may wait at a start gate, a FIFO, so that many copies can be released together.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

class SlotCopy {
 public:
  using Clock = ChildProcess::Clock;

#ifdef Q8_SLOT_PROBE
  explicit SlotCopy(const std::string& lockDir, const std::string& gate = "")
      : SlotCopy(lockDir, gate, {Q8_SLOT_PROBE}) {}
#endif
  // Runs argv[0] (a path) with the rest of argv and the `extraEnv` entries (NAME=VALUE) in an
  // otherwise clean environment; with `mergeStderr`, standard error goes into the same pipe as
  // standard output.
  SlotCopy(const std::string& lockDir, const std::string& gate,
           const std::vector<std::string>& argv, bool mergeStderr = false,
           const std::vector<std::string>& extraEnv = {})
      : process_(argv, Options(lockDir, gate, mergeStderr, extraEnv)) {}
  // Runs argv[0] as `options` say; they start from PlainOptions.
  SlotCopy(const std::vector<std::string>& argv, const ChildProcess::Options& options)
      : process_(argv, options) {}

  // Input and output through pipes, and only `env` (NAME=VALUE) for an environment: no lock
  // folder of the test's, so the program uses the user's own.
  static ChildProcess::Options PlainOptions(const std::vector<std::string>& env) {
    ChildProcess::Options o;
    o.in = ChildProcess::Stream::Pipe;
    o.out = ChildProcess::Stream::Pipe;
    o.cleanEnv = true;
    o.env = env;
    return o;
  }

  // Lines up to the first that starts "SLOT " or is "END", reading no later than `deadline`.
  std::vector<std::string> Started(Clock::time_point deadline = Clock::now() +
                                                                std::chrono::seconds(60)) {
    std::vector<std::string> lines;
    while (auto line = process_.ReadLine(deadline)) {
      lines.push_back(*line);
      if (line->rfind("SLOT ", 0) == 0 || *line == "END") break;
    }
    return lines;
  }
  // Everything the copy writes until it closes its output, reading no later than `deadline`.
  std::string Output(Clock::time_point deadline) { return process_.ReadAll(deadline); }
  // Closes its input and waits for it until `deadline`, then kills it; its exit status, 128 +
  // the signal when it was ended by one.
  int Wait(Clock::time_point deadline) { return process_.WaitOrKill(deadline - Clock::now()); }
  // Closes its input (the probe then gives its slot back) and waits for it; its exit status.
  int Close() { return process_.WaitOrKill(std::chrono::minutes(10)); }

 private:
  static ChildProcess::Options Options(const std::string& lockDir, const std::string& gate,
                                       bool mergeStderr, const std::vector<std::string>& extraEnv) {
    ChildProcess::Options o = PlainOptions(extraEnv);
    if (mergeStderr) o.err = ChildProcess::Stream::Pipe;
    o.env.push_back("Q8UPDATER_LOCK_DIR=" + lockDir);
    o.gate = gate;
    return o;
  }

  ChildProcess process_;
};
