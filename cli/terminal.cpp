#include "cli/terminal.h"

namespace cli {

namespace {

// A status line that counts the bytes of a transfer; its text changes with every block.
bool IsTransfer(const std::string& status) {
  for (const char* kind : {"Data transmit", "Verifying", "Reading"})
    if (status.rfind(kind, 0) == 0) return true;
  return false;
}

}  // namespace

Terminal::Terminal(bool quiet, plat::console::Output output, std::FILE* out, std::FILE* err)
    : quiet_(quiet), output_(output), out_(out), err_(err) {}

void Terminal::Start() { started_ = true; }

void Terminal::Progress(int pos, int rangeMin, int rangeMax, const std::string& statusText,
                        const std::string& stepText) {
  if (quiet_ || !started_) return;
  const std::string status = plat::console::Utf8(statusText);
  const std::string step = plat::console::Utf8(stepText);
  const int span = rangeMax - rangeMin;
  const int percent =
      span > 0 ? static_cast<int>((static_cast<long long>(pos - rangeMin) * 100) / span) : 0;
  if (output_.terminal) {
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    char line[128];
    std::snprintf(line, sizeof line, "[%.*s%.*s] %3d%%  %-5s  ", filled,
                  "##############################", kWidth - filled,
                  "..............................", percent, step.c_str());
    Redraw(line + status);
    return;
  }
  // Plain lines go with the texts: the window moves its bar and its texts one at a time, so a
  // bar alone may still belong to the previous text. One line for each new step or status text,
  // and in a transfer one for each new range and every quarter.
  const bool textChanged = status != seenStatus_ || step != seenStep_;
  seenStatus_ = status;
  seenStep_ = step;
  if (!textChanged || (status.empty() && step == lastStep_)) return;
  const int quarter = percent / 25;
  if (step == lastStep_ && IsTransfer(status) && IsTransfer(lastStatus_) &&
      status.substr(0, status.find_first_of("0123456789")) ==
          lastStatus_.substr(0, lastStatus_.find_first_of("0123456789")) &&
      rangeMax == lastRangeMax_ && quarter == lastQuarter_)
    return;
  lastStep_ = step;
  lastStatus_ = status;
  lastQuarter_ = quarter;
  lastRangeMax_ = rangeMax;
  std::fprintf(out_, "%-5s %3d%%  %s\n", step.c_str(), percent, status.c_str());
  std::fflush(out_);
}

void Terminal::Redraw(std::string line) {
  // A line as wide as the console wraps, and the next redraw then starts on a line of its own.
  const std::size_t columns = static_cast<std::size_t>(output_.columns);
  if (columns > 0 && line.size() >= columns) {
    // Never through a character: the line stays UTF-8.
    std::size_t cut = columns - 1;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  std::string text = "\r" + line;
  if (output_.escapes)
    text += "\x1b[K";
  else if (line.size() < lastLength_)
    text.append(lastLength_ - line.size(), ' ');  // over what is left of the longer line
  lastLength_ = line.size();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  lineOpen_ = true;
}

void Terminal::Ports(const std::string& in, const std::string& out) {
  if (quiet_) return;
  Finish();
  const auto shown = [](const std::string& name) {
    if (name.empty()) return std::string("(none)");
    // Appended one by one: GCC 12 warns wrongly (-Wrestrict) of "\"" + a temporary string.
    std::string text = "\"";
    text += plat::console::Utf8(name);
    text += '"';
    return text;
  };
  std::fprintf(out_, "MIDI IN %s, MIDI OUT %s\n", shown(in).c_str(), shown(out).c_str());
  std::fflush(out_);
}

void Terminal::Box(const std::string& caption, const std::string& text) {
  if (caption == kReportCaption) return;  // the report goes to standard output at the end
  Error(text);
}

void Terminal::Error(const std::string& text) {
  Finish();
  std::fprintf(err_, "Error: %s\n", plat::console::Utf8(text).c_str());
  std::fflush(err_);
}

void Terminal::Warning(const std::string& text) {
  Finish();
  std::fprintf(err_, "Warning: %s\n", plat::console::Utf8(text).c_str());
  std::fflush(err_);
}

void Terminal::Finish() {
  if (!lineOpen_) return;
  std::fputs("\n", out_);
  std::fflush(out_);
  lineOpen_ = false;
  lastLength_ = 0;
}

}  // namespace cli
