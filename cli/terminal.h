// What q8updater-cli prints of the window: progress, status line and step counter on standard
// output (one redrawn line on a terminal, plain lines otherwise), boxes on standard error.
#pragma once

#include <string>

namespace cli {

inline constexpr const char* kReportCaption = "Version Information";

class Terminal {
 public:
  Terminal(bool quiet, bool interactive);
  // The window's progress bar, status line and step counter as they are now.
  void Progress(int pos, int rangeMin, int rangeMax, const std::string& status,
                const std::string& step);
  // The ports an update is about to use: "MIDI IN "NAME", MIDI OUT "NAME"", or (none).
  void Ports(const std::string& in, const std::string& out);
  // A message box: "Error: TEXT" on standard error; the version report is left to the caller.
  void Box(const std::string& caption, const std::string& text);
  // What the window leaves unsaid, on standard error: "Error: TEXT" or "Warning: TEXT".
  void Error(const std::string& text);
  void Warning(const std::string& text);
  // Ends a redrawn line before other output.
  void Finish();

 private:
  bool quiet_;
  bool interactive_;
  bool lineOpen_ = false;
  std::string lastStatus_, lastStep_;
  int lastQuarter_ = -1;
};

}  // namespace cli
