// Runs q8updater-cli through its real executable in a scratch folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "device_files.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  // Runs the CLI with `args` (words as a shell splits them, with '...' for a word with spaces)
  // and no standard input; a run longer than two minutes is killed.
  Result Run(const std::string& args) {
    const fs::path out = dir / "out", err = dir / "err";
    ChildProcess::Options o;
    o.out = ChildProcess::Stream::File;
    o.err = ChildProcess::Stream::File;
    o.outFile = out.string();
    o.errFile = err.string();
    o.env = {LockDir()};
    std::vector<std::string> argv = Words(args);
    argv.insert(argv.begin(), Q8_CLI);
    int code = -1;
    {
      ChildProcess cli(argv, o);
      code = cli.WaitOrKill(std::chrono::minutes(2));
    }
    return {code, Text(Slurp(out)), Text(Slurp(err))};
  }

  // A folder of the test's own holds its copies' instance slots: copies that other tests run at the
  // same time never take this test's slots.
  std::string LockDir() const {
    const fs::path slots = dir / "slots";
    std::error_code ignored;
    if (fs::create_directory(slots, ignored))
      fs::permissions(slots, fs::perms::owner_all, fs::perm_options::replace, ignored);
    return "Q8UPDATER_LOCK_DIR=" + slots.string();
  }

  // A Windows console program ends its lines with CR LF; the cases compare the lines alone.
  static std::string Text(std::string text) {
#ifdef _WIN32
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
  }

  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : text) {
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else {
          word += c;
        }
      } else if (c == '\'' || c == '"') {
        quote = c;
        inWord = true;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        if (inWord) words.push_back(word);
        word.clear();
        inWord = false;
      } else {
        word += c;
        inWord = true;
      }
    }
    if (inWord) words.push_back(word);
    return words;
  }

  ScratchDir scratch{"q8cli"};
  const fs::path dir = scratch.Path();
};
