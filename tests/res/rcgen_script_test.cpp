// The resource generator's script reader, fed scripts held in memory: scripts that once crashed it
// or ran it out of stack or memory now stop with a "file:line: message" error, and the program's
// own script reads the same from memory as from its file.
#include "rcgen_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A script named as if it lay in a folder of its own, so that names relative to it resolve there.
class RcgenScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "data.bin") << "0123";
  }
  fs::path Name() const { return dir_ / "t.rc"; }

  // The error the script stops with, as q8rcgen prints it; empty when it is accepted.
  std::string ErrorOf(const std::string& script) const {
    try {
      rcgen::GenerateFromText(script, Name(), {}, false);
    } catch (const rcgen::ScriptError& e) {
      return e.What();
    }
    return {};
  }

  ScratchDir scratch_{"q8rcgen-script"};
  const fs::path dir_ = scratch_.Path();
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(RcgenScript, FolderOrEmptyNameIsNoFile) {
  // A folder has no file size: the generator once stopped with a bare filesystem exception.
  struct Case {
    std::string script;
    std::string message;
  } cases[] = {
      {"1 BIN \".\"\n", "1: cannot find file '.'"},
      {"1 BIN \"\"\n", "1: cannot find file ''"},
      {"\n1 BIN \"sub\"\n", "2: cannot find file 'sub'"},
      {"1 ICON \"sub\"\n", "1: cannot find file 'sub'"},
      {"#include \"sub\"\n", "1: cannot find include file 'sub'"},
      {"1 BIN \"" + std::string(5000, 'x') + "\"\n",
       "1: cannot find file '" + std::string(5000, 'x') + "'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf(c.script), Name().string() + ":" + c.message) << c.script.substr(0, 40);
  EXPECT_EQ(ErrorOf("1 BIN \"data.bin\"\n"), "");
}

TEST_F(RcgenScript, NumbersWrapInsteadOfOverflowing) {
  const std::string min = "-9223372036854775808";
  struct Case {
    std::string expression;
    std::string message;
  } cases[] = {
      {"0x7FFFFFFFFFFFFFFF + 1", "value " + min + " out of range"},
      {"-(-0x7FFFFFFFFFFFFFFF - 1)", "value " + min + " out of range"},
      {"-0x7FFFFFFFFFFFFFFF - 2", "value 9223372036854775807 out of range"},
      {"0xFFFFFFFFFFFFFFFF", "bad number '0xFFFFFFFFFFFFFFFF'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf("STRINGTABLE\nBEGIN\n  " + c.expression + ", \"a\"\nEND\n"),
              Name().string() + ":3: " + c.message)
        << c.expression;
  // Wrapping keeps ordinary sums right.
  EXPECT_EQ(ErrorOf("STRINGTABLE BEGIN -(-5) + 0x10 - 1, \"a\" END\n"), "");
}

TEST_F(RcgenScript, DeepNestingStopsBeforeTheStackRunsOut) {
  for (const std::string& deep :
       {Repeat("(", 100000) + "1" + Repeat(")", 100000), Repeat("-", 100000) + "1",
        Repeat("~(", 50000) + "1" + Repeat(")", 50000)})
    EXPECT_EQ(ErrorOf("STRINGTABLE BEGIN\n" + deep + ", \"a\" END\n"),
              Name().string() + ":2: expression nested too deeply");
  // Nesting as deep as any real script's is still read.
  EXPECT_EQ(
      ErrorOf("STRINGTABLE BEGIN " + Repeat("(", 100) + "7" + Repeat(")", 100) + ", \"a\" END\n"),
      "");
}

TEST_F(RcgenScript, MacroThatDoublesEachLevelStops) {
  std::string script = "#define A0 1\n";
  for (int i = 1; i < 40; ++i)
    script += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
              std::to_string(i - 1) + "\n";
  script += "STRINGTABLE BEGIN A39 END\n";
  // 2^17 tokens pass the bound while A17 is being defined, on line 18.
  EXPECT_EQ(ErrorOf(script), Name().string() + ":18: macro 'A16' expands into too many tokens");
}

TEST(RcgenScriptFromText, ProgramScriptReadsTheSameAsFromItsFile) {
  const fs::path script = fs::path(Q8_SOURCE_DIR) / "res" / "q8updater.rc";
  std::ifstream in(script, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    const rcgen::Output fromFile = rcgen::Generate(script, {Q8_IMAGE_DIR}, true);
    const rcgen::Output fromText =
        rcgen::GenerateFromText(text.str(), script, {Q8_IMAGE_DIR}, true);
    EXPECT_EQ(fromText.cpp, fromFile.cpp);
    EXPECT_EQ(fromText.assembly, fromFile.assembly);
    EXPECT_THAT(fromFile.cpp, ::testing::HasSubstr("\"Time out error(1)\""));
    EXPECT_THAT(fromFile.assembly, ::testing::HasSubstr(".incbin"));
  } catch (const rcgen::ScriptError& e) {
    ADD_FAILURE() << e.What();
  }
}

}  // namespace
