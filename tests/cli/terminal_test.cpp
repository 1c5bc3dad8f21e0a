// The command line's progress line with the console's capabilities given: a redraw in place with
// ESC[K where the console has it, with a carriage return and padding where it has not, never as
// wide as the console; plain lines when the output is no terminal.
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// A Terminal whose standard output and standard error are files of the test's own.
class Capture {
 public:
  explicit Capture(plat::console::Output output, bool quiet = false)
      : out_(Open("out")), err_(Open("err")), terminal_(quiet, output, out_, err_) {}
  ~Capture() {
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
  }
  cli::Terminal& operator*() { return terminal_; }
  cli::Terminal* operator->() { return &terminal_; }
  std::string Out() { return Read(out_, "out"); }
  std::string Err() { return Read(err_, "err"); }

 private:
  std::FILE* Open(const char* name) {
    return std::fopen((scratch_.Path() / name).string().c_str(), "wb");
  }
  std::string Read(std::FILE* file, const char* name) {
    std::fflush(file);
    std::ifstream in(scratch_.Path() / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScratchDir scratch_{"q8term"};
  std::FILE* out_;
  std::FILE* err_;
  cli::Terminal terminal_;
};

// The lines as drawn: the output split at each carriage return and line end.
std::vector<std::string> Draws(const std::string& out) {
  std::vector<std::string> draws;
  std::string draw;
  for (char c : out) {
    if (c == '\r' || c == '\n') {
      if (!draw.empty()) draws.push_back(draw);
      draw.clear();
    } else {
      draw += c;
    }
  }
  if (!draw.empty()) draws.push_back(draw);
  return draws;
}

constexpr const char* kLong = "Data transmit  1085440 / 1089536 ";

struct Console {
  const char* name;
  bool escapes;
  int columns;
};

class RedrawTest : public ::testing::TestWithParam<Console> {};

TEST_P(RedrawTest, ALongLineThenAShortOneLeaveNothingOfTheFirstAndNeverWrap) {
  const Console& c = GetParam();
  Capture term({true, c.escapes, c.columns});
  term->Start();
  term->Progress(1085440, 0, 1089536, kLong, "7/10");
  term->Progress(1, 0, 10, "Erasing Flash memory.", "8/10");
  term->Finish();
  const std::string out = term.Out();
  ASSERT_EQ(out.back(), '\n');
  const std::vector<std::string> draws = Draws(out);
  ASSERT_EQ(draws.size(), 2u) << out;
  // Each line as drawn: short of the console's width.
  const auto cut = [&](const std::string& line) {
    return c.columns > 0 ? line.substr(0, static_cast<std::size_t>(c.columns) - 1) : line;
  };
  const std::string first =
      cut("[#############################.]  99%  7/10   " + std::string(kLong));
  const std::string second =
      cut("[###...........................]  10%  8/10   Erasing Flash memory.");
  if (c.escapes) {
    // Each draw ends by erasing what is left of the line; nothing is padded.
    EXPECT_EQ(draws[0], first + "\x1b[K");
    EXPECT_EQ(draws[1], second + "\x1b[K");
  } else {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape at all";
    EXPECT_EQ(draws[0], first);
    // The shorter line covers the longer one to its end, with spaces.
    ASSERT_LT(second.size(), first.size());
    EXPECT_EQ(draws[1], second + std::string(first.size() - second.size(), ' '));
  }
  // A line as wide as the console would wrap, and every redraw would start a new line.
  if (c.columns > 0)
    for (const std::string& draw : Draws(out)) {
      const std::size_t shown = draw.size() - (c.escapes ? 3 : 0);
      EXPECT_LT(shown, static_cast<std::size_t>(c.columns)) << draw;
    }
}

INSTANTIATE_TEST_SUITE_P(Consoles, RedrawTest,
                         ::testing::Values(Console{"Escapes", true, 0},
                                           Console{"EscapesAt60", true, 60},
                                           Console{"Padding", false, 0},
                                           Console{"PaddingAt80", false, 80},
                                           Console{"PaddingAt70", false, 70}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, NothingIsDrawnBeforeTheCommandStarts) {
  for (const bool terminal : {true, false}) {
    Capture term({terminal, true, 80});
    term->Progress(0, 0, 100, "", "");
    term->Progress(0, 0, 100, "Erasing Flash memory.", "1/10");
    term->Ports("KORU Q8", "KORU Q8");
    term->Start();
    term->Progress(1, 0, 10, "Erasing Flash memory.", "1/10");
    term->Finish();
    const std::string ports = "MIDI IN \"KORU Q8\", MIDI OUT \"KORU Q8\"\n";
    EXPECT_EQ(term.Out().rfind(ports, 0), 0u) << "the ports first: " << term.Out();
    EXPECT_EQ(Draws(term.Out()).size(), 2u) << term.Out();
  }
}

// The window moves its bar and its texts one at a time; a plain line goes with a text, so a bar
// that starts over under the last text never prints a line, and the next text shows its own
// place.
TEST(Terminal, PlainLinesShowEachTextWithItsOwnBar) {
  Capture term({false, false, 0});
  term->Start();
  term->Progress(0, 0, 4096, "Verifying  0 / 4096", "10/10");
  term->Progress(4096, 0, 4096, "Verifying  0 / 4096", "10/10");
  term->Progress(4096, 0, 4096, "Verifying  4096 / 4096", "10/10");
  term->Progress(0, 0, 4096, "Verifying  4096 / 4096", "10/10");
  term->Progress(0, 0, 20480, "Verifying  4096 / 4096", "10/10");
  term->Progress(0, 0, 20480, "Verifying  0 / 20480", "10/10");
  term->Progress(4096, 0, 20480, "Verifying  0 / 20480", "10/10");
  term->Progress(4096, 0, 20480, "Verifying  4096 / 20480", "10/10");
  term->Progress(8192, 0, 20480, "Verifying  8192 / 20480", "10/10");
  term->Progress(8192, 0, 20480, "Version update completed.", "10/10");
  EXPECT_EQ(term.Out(),
            "10/10   0%  Verifying  0 / 4096\n"
            "10/10 100%  Verifying  4096 / 4096\n"
            "10/10   0%  Verifying  0 / 20480\n"
            "10/10  40%  Verifying  8192 / 20480\n"
            "10/10  40%  Version update completed.\n");
}

TEST(Terminal, QuietShowsNoProgressButStillTheErrors) {
  Capture term({true, true, 80}, true);
  term->Start();
  term->Progress(1, 0, 10, "Erasing Flash memory.", "1/10");
  term->Ports("KORU Q8", "KORU Q8");
  term->Box("Error", "Time out error(3)");
  term->Warning("the device answered End Update with status 3");
  EXPECT_EQ(term.Out(), "");
  EXPECT_EQ(term.Err(),
            "Error: Time out error(3)\nWarning: the device answered End Update with status 3\n");
}

TEST(Terminal, AnErrorEndsTheRedrawnLineFirst) {
  Capture term({true, false, 80});
  term->Start();
  term->Progress(1, 0, 10, "Erasing Flash memory.", "1/10");
  term->Error("interrupted");
  EXPECT_EQ(term.Out().back(), '\n');
  EXPECT_EQ(term.Err(), "Error: interrupted\n");
}

// Whatever the window's texts hold, what is printed is UTF-8: a line cut at the console's width
// is cut between two characters, and bytes that are no text of the host's are converted.
TEST(Terminal, EveryLineIsUtf8) {
  const auto utf8 = [](const std::string& text) {
    return plat::console::ReplaceNonUtf8(text) == text;
  };
  std::string status = "Data transmit ";
  for (int i = 0; i < 40; ++i) status += "\xC3\x9C";  // U+00DC, two bytes
  for (const int columns : {70, 71}) {
    Capture term({true, false, columns});
    term->Start();
    term->Progress(1, 0, 10, status, "7/10");
    term->Finish();
    const std::vector<std::string> draws = Draws(term.Out());
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(utf8(draws[0])) << draws[0];
    EXPECT_LT(draws[0].size(), static_cast<std::size_t>(columns));
    EXPECT_GE(draws[0].size(), static_cast<std::size_t>(columns) - 2)
        << "cut short by more than a character";
  }
  Capture term({false, false, 0});
  term->Start();
  term->Ports("Q8 \xFF\x83", "Q8 \xE3\x82");
  term->Progress(1, 0, 10, "Reading \xC0", "1/10");
  term->Error("no port is named \"\x83\x49\"");
  term->Warning("cannot write the trace file \xFE");
  EXPECT_TRUE(utf8(term.Out())) << term.Out();
  EXPECT_TRUE(utf8(term.Err())) << term.Err();
  EXPECT_EQ(term.Out().rfind("MIDI IN \"Q8 ", 0), 0u) << term.Out();
  EXPECT_EQ(term.Err().rfind("Error: no port is named \"", 0), 0u) << term.Err();
}

}  // namespace

// The whole update's figures: on a terminal beside the step, with the status kept whole on a
// console of 80 columns (the bar goes first); on plain output a line of them at most once a
// second, however often the window moves.
TEST(Terminal, TheWholeUpdatesFiguresShowBesideTheStep) {
  const cli::Figures figures{23, 41234.0, std::chrono::seconds(88)};
  EXPECT_EQ(cli::FiguresText(figures), "23%  41.2 KB/s  1:28 left");
  EXPECT_EQ(cli::FiguresText({5, std::nullopt, std::nullopt}), "5%");

  for (const int columns : {80, 0}) {
    Capture term({true, true, columns});
    term->Start();
    term->Progress(1085440, 0, 1089536, kLong, "7/10", figures);
    const std::vector<std::string> draws = Draws(term.Out());
    ASSERT_EQ(draws.size(), 1u);
    const std::string tail =
        "  7/10   all 23%  41.2 KB/s  1:28 left  " + std::string(kLong) + "\x1b[K";
    ASSERT_GE(draws[0].size(), tail.size());
    EXPECT_EQ(draws[0].substr(draws[0].size() - tail.size()), tail) << columns;
    EXPECT_EQ(draws[0][0] == '[', columns == 0) << draws[0];
    if (columns > 0) {
      EXPECT_LT(draws[0].size() - 3, static_cast<std::size_t>(columns));
    }
  }

  Capture plain({false, false, 0});
  plain->Start();
  const cli::Terminal::Clock::time_point t0{};
  for (int ms = 0; ms <= 2500; ms += 100)
    plain->Progress(ms, 0, 4000, "Data transmit  " + std::to_string(ms) + " / 4000 ", "3/10",
                    cli::Figures{ms / 40, 40000.0, std::chrono::seconds(9 - ms / 1000)},
                    t0 + std::chrono::milliseconds(ms));
  std::vector<std::string> updates;
  std::istringstream lines(plain.Out());
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("update ", 0) == 0) updates.push_back(l);
  EXPECT_EQ(updates, (std::vector<std::string>{"update 0%  40.0 KB/s  0:09 left",
                                               "update 25%  40.0 KB/s  0:08 left",
                                               "update 50%  40.0 KB/s  0:07 left"}));
}
