#include "cli/terminal.h"

#include <cstdio>

namespace cli {

Terminal::Terminal(bool quiet, bool interactive) : quiet_(quiet), interactive_(interactive) {}

void Terminal::Progress(int pos, int rangeMin, int rangeMax, const std::string& status,
                        const std::string& step) {
  if (quiet_) return;
  const int span = rangeMax - rangeMin;
  const int percent =
      span > 0 ? static_cast<int>((static_cast<long long>(pos - rangeMin) * 100) / span) : 0;
  if (interactive_) {
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::printf("\r[%.*s%.*s] %3d%%  %-5s  %s\x1b[K", filled, "##############################",
                kWidth - filled, "..............................", percent, step.c_str(),
                status.c_str());
    std::fflush(stdout);
    lineOpen_ = true;
    return;
  }
  // Plain lines: one for each new step or status text, and a block transfer at every quarter.
  const bool transfer = status.rfind("Data transmit", 0) == 0 || status.rfind("Verifying", 0) == 0;
  const int quarter = percent / 25;
  if (step == lastStep_ && (transfer ? quarter == lastQuarter_ : status == lastStatus_)) return;
  if (status.empty() && step == lastStep_) return;
  lastStep_ = step;
  lastStatus_ = status;
  lastQuarter_ = quarter;
  std::printf("%-5s %3d%%  %s\n", step.c_str(), percent, status.c_str());
  std::fflush(stdout);
}

void Terminal::Ports(const std::string& in, const std::string& out) {
  if (quiet_) return;
  Finish();
  const auto shown = [](const std::string& name) {
    return name.empty() ? std::string("(none)") : "\"" + name + "\"";
  };
  std::printf("MIDI IN %s, MIDI OUT %s\n", shown(in).c_str(), shown(out).c_str());
  std::fflush(stdout);
}

void Terminal::Box(const std::string& caption, const std::string& text) {
  if (caption == kReportCaption) return;  // the report goes to standard output at the end
  Error(text);
}

void Terminal::Error(const std::string& text) {
  Finish();
  std::fprintf(stderr, "Error: %s\n", text.c_str());
}

void Terminal::Warning(const std::string& text) {
  Finish();
  std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

void Terminal::Finish() {
  if (!lineOpen_) return;
  std::printf("\n");
  std::fflush(stdout);
  lineOpen_ = false;
}

}  // namespace cli
