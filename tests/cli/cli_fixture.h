// Runs q8updater-cli through its real executable in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out, err;
};

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  // Runs the CLI with `args` (shell words) and no standard input.
  Result Run(const std::string& args) {
    const fs::path out = dir / "out", err = dir / "err";
    const std::string command = std::string("timeout 120 '") + Q8_CLI + "' " + args +
                                " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  ScratchDir scratch{"q8cli"};
  const fs::path dir = scratch.Path();
};
