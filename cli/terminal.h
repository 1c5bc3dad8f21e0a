// What q8updater-cli prints of the window: progress, status line and step counter on standard
// output (one redrawn line on a terminal, plain lines otherwise), boxes on standard error. Every
// text of the window goes out as UTF-8 (plat::console::Utf8).
#pragma once

#include <hostconsole.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace cli {

inline constexpr const char* kReportCaption = "Version Information";

// The whole update's figures, beside what the window shows of its current step.
struct Figures {
  int percent = 0;                       // of the bytes the whole update moves
  std::optional<double> bytesPerSecond;  // over the last few seconds
  std::optional<std::chrono::seconds> timeLeft;
};

// `text` in double quotes, as UTF-8 (plat::console::Utf8): a port's name, a box's text.
std::string Quoted(const std::string& text);

// "23%  41.2 KB/s  0:28 left", with what is known; a KB is 1000 bytes.
std::string FiguresText(const Figures& figures);

// Safe to call from any thread.
class Terminal {
 public:
  // `output` says how standard output takes a redrawn line; `out` and `err` stand for standard
  // output and standard error.
  Terminal(bool quiet, plat::console::Output output, std::FILE* out = stdout,
           std::FILE* err = stderr);
  // Progress is shown from now on: until a command starts, what the window shows of its own
  // (an empty bar, a status left from the port lists) is not the command's.
  void Start();
  // The command's progress has ended: what the window shows from now on is not shown.
  void Stop();
  using Clock = std::chrono::steady_clock;
  // The window's progress bar, status line and step counter as they are now, and the whole
  // update's figures when there are any. A terminal shows them on its line; plain output gets a
  // line of figures ("update 23%  41.2 KB/s  0:28 left") at most once a second of `now`.
  void Progress(int pos, int rangeMin, int rangeMax, const std::string& status,
                const std::string& step, const std::optional<Figures>& figures = std::nullopt,
                Clock::time_point now = Clock::now());
  // One line, on the line of its own: what the command did in sum.
  void Summary(const std::string& text);
  // A line of the command's result, which --quiet keeps too.
  void Result(const std::string& text);
  // The ports an update is about to use: "MIDI IN "NAME", MIDI OUT "NAME"", or (none).
  void Ports(const std::string& in, const std::string& out);
  // A message box: "Error: TEXT" on standard error; the version report is left to the caller.
  void Box(const std::string& caption, const std::string& text);
  // What the window leaves unsaid, on standard error: "Error: TEXT" or "Warning: TEXT".
  void Error(const std::string& text);
  void Warning(const std::string& text);
  // What the command waits for, on standard error as it stands.
  void Notice(const std::string& text);
  // Ends a redrawn line before other output.
  void Finish();

 private:
  void Say(const std::string& line);  // a line of its own on standard error
  void EndLine();
  void Redraw(std::string line);
  // The plain line of a new step or status text, if it is worth one.
  void PlainLine(const std::string& status, const std::string& step, int percent, int rangeMax);

  // The window's thread shows progress and boxes, a command's own thread its results.
  std::mutex lock_;
  bool quiet_;
  plat::console::Output output_;
  std::FILE* out_;
  std::FILE* err_;
  bool started_ = false;
  bool lineOpen_ = false;
  std::size_t lastLength_ = 0;         // of the redrawn line as drawn
  std::string seenStatus_, seenStep_;  // the texts of the last call
  std::string lastStatus_, lastStep_;  // of the last plain line
  int lastQuarter_ = -1, lastRangeMax_ = 0;
  std::optional<Clock::time_point> lastFigures_;  // of the last plain line of figures
};

}  // namespace cli
