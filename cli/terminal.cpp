#include "cli/terminal.h"

#include <algorithm>

namespace cli {

namespace {

// A status line that counts the bytes of a transfer; its text changes with every block.
bool IsTransfer(const std::string& status) {
  for (const char* kind : {"Data transmit", "Verifying", "Reading"})
    if (status.rfind(kind, 0) == 0) return true;
  return false;
}

}  // namespace

std::string Quoted(const std::string& text) {
  // Appended one by one: GCC 12 warns wrongly (-Wrestrict) of "\"" + a temporary string.
  std::string quoted = "\"";
  quoted += plat::console::Utf8(text);
  quoted += '"';
  return quoted;
}

std::string FiguresText(const Figures& figures) {
  std::string text = std::to_string(figures.percent) + "%";
  char part[48];
  if (figures.bytesPerSecond) {
    std::snprintf(part, sizeof part, "  %.1f KB/s", *figures.bytesPerSecond / 1000.0);
    text += part;
  }
  if (figures.timeLeft) {
    const long long s = figures.timeLeft->count();
    std::snprintf(part, sizeof part, "  %lld:%02lld left", s / 60, s % 60);
    text += part;
  }
  return text;
}

Terminal::Terminal(bool quiet, plat::console::Output output, std::FILE* out, std::FILE* err)
    : quiet_(quiet), output_(output), out_(out), err_(err) {}

void Terminal::Start() {
  std::lock_guard lock(lock_);
  started_ = true;
}

void Terminal::Stop() {
  std::lock_guard lock(lock_);
  EndLine();
  started_ = false;
}

void Terminal::Progress(int pos, int rangeMin, int rangeMax, const std::string& statusText,
                        const std::string& stepText, const std::optional<Figures>& figures,
                        Clock::time_point now) {
  std::lock_guard lock(lock_);
  if (quiet_ || !started_) return;
  const std::string status = plat::console::Utf8(statusText);
  const std::string step = plat::console::Utf8(stepText);
  const int span = rangeMax - rangeMin;
  const int percent =
      span > 0 ? static_cast<int>((static_cast<long long>(pos - rangeMin) * 100) / span) : 0;
  if (output_.terminal) {
    char counts[64];
    std::snprintf(counts, sizeof counts, "%3d%%  %-5s  ", percent, step.c_str());
    // The whole update's figures before the status, which a narrow console cuts first.
    const std::string rest =
        counts + (figures ? "all " + FiguresText(*figures) + "  " : std::string()) + status;
    // With the figures beside it, the bar gives way to the texts on a narrow console, and goes
    // when too little is left.
    constexpr int kWidth = 30, kNarrowest = 5;
    int width = kWidth;
    if (figures && output_.columns > 0)
      width = std::min(kWidth, output_.columns - 1 - static_cast<int>(rest.size()) - 3);
    if (width < kNarrowest) {
      Redraw(rest);
      return;
    }
    const int filled = percent * width / 100;
    Redraw("[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " + rest);
    return;
  }
  PlainLine(status, step, percent, rangeMax);
  // The figures change with every block: a line of them at most once a second.
  if (figures && (!lastFigures_ || now - *lastFigures_ >= std::chrono::seconds(1))) {
    lastFigures_ = now;
    std::fprintf(out_, "update %s\n", FiguresText(*figures).c_str());
    std::fflush(out_);
  }
}

void Terminal::PlainLine(const std::string& status, const std::string& step, int percent,
                         int rangeMax) {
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
  std::lock_guard lock(lock_);
  if (quiet_) return;
  EndLine();
  const auto shown = [](const std::string& name) {
    return name.empty() ? std::string("(none)") : Quoted(name);
  };
  std::fprintf(out_, "MIDI IN %s, MIDI OUT %s\n", shown(in).c_str(), shown(out).c_str());
  std::fflush(out_);
}

void Terminal::Summary(const std::string& text) {
  std::lock_guard lock(lock_);
  if (quiet_) return;
  EndLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Terminal::Result(const std::string& text) {
  std::lock_guard lock(lock_);
  EndLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Terminal::Box(const std::string& caption, const std::string& text) {
  if (caption == kReportCaption) return;  // the report goes to standard output at the end
  Error(text);
}

void Terminal::Error(const std::string& text) { Say("Error: " + plat::console::Utf8(text)); }

void Terminal::Warning(const std::string& text) { Say("Warning: " + plat::console::Utf8(text)); }

void Terminal::Notice(const std::string& text) { Say(text); }

void Terminal::Say(const std::string& line) {
  std::lock_guard lock(lock_);
  EndLine();
  std::fprintf(err_, "%s\n", line.c_str());
  std::fflush(err_);
}

void Terminal::Finish() {
  std::lock_guard lock(lock_);
  EndLine();
}

void Terminal::EndLine() {
  if (!lineOpen_) return;
  std::fputs("\n", out_);
  std::fflush(out_);
  lineOpen_ = false;
  lastLength_ = 0;
}

}  // namespace cli
