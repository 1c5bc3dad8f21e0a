/*
 * Turns one unit's update report into a line of text and a JSON log line, and sums up a run.
 * UnitLine and UnitJson both draw on the same ExecuteReport, so the two describe one result. A
 * UnitLog is obtained from Open, holds its file open as long as it lives and takes one document
 * per Append; failures come back through the error string.
 */
#include "cli/station.h"

#include <hostconsole.h>
#include <hostfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/H4sUpdatorDlg.h"
#include "cli/terminal.h"

namespace cli {

namespace {

const char* ResultWord(const Outcome& outcome) {
  if (outcome.IsCompleted()) return "completed";
  // Failed is what remains when the outcome is neither completed nor aborted.
  return outcome.IsAborted() ? "aborted" : "failed";
}

// The device's version of `region` in a versions document, or "?".
std::string DeviceVersion(const std::optional<nlohmann::json>& versions, const char* region) {
  // Checked first because the const operator[] below cannot add a missing key; looking one up is
  // undefined.
  if (!versions || !versions->contains(region)) return "?";
  const nlohmann::json& device = (*versions)[region]["device"];
  return device.is_string() && !device.get<std::string>().empty() ? device.get<std::string>() : "?";
}

}  // namespace

std::string UnitLine(int unit, const ExecuteReport& report) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", report.seconds);
  std::string line = "unit " + std::to_string(unit) + ": " + ResultWord(report.outcome) + " " +
                     Quoted(static_cast<LPCSTR>(report.outcome.text)) + " in " + seconds +
                     " s; MIDI IN " + Quoted(report.in) + ", MIDI OUT " + Quoted(report.out);
  const char* separator = "; ";
  for (const VersionSlots& slot : kVersionSlots) {
    line += separator;
    line += slot.region;
    line += " " + DeviceVersion(report.versionsBefore, slot.region) + " -> " +
            DeviceVersion(report.versionsAfter, slot.region);
    separator = ", ";
  }
  return line;
}

std::string UtcTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the time of day from going negative before 1970. At 90061 s after
  // the epoch the day is 1970-01-02 and the remaining 3661 s give 01:01:01.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

nlohmann::json UnitJson(int unit, const ExecuteReport& report,
                        std::chrono::system_clock::time_point ended) {
  nlohmann::json line = ExecuteJson(report);
  line["time"] = UtcTime(ended);
  line["unit"] = unit;
  return line;
}

std::string StationSummary(int units, int completed) {
  // Whatever did not complete counts as failed here, aborted units too, so completed must not
  // exceed units.
  return "station: " + std::to_string(units) + (units == 1 ? " unit, " : " units, ") +
         std::to_string(completed) + " completed, " + std::to_string(units - completed) + " failed";
}

std::unique_ptr<UnitLog> UnitLog::Open(const std::string& path, std::string* error) {
  const int fd = plat::file::OpenAppend(path);
  if (fd < 0) {
    *error = "--log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<UnitLog>(new UnitLog(fd, path));
}

UnitLog::~UnitLog() { plat::file::Close(fd_); }

bool UnitLog::Append(const nlohmann::json& line, std::string* error) {
  // One write for the whole line: beside another station's log in the same file, lines never
  // interleave. The texts are UTF-8 already; the replacement is the last guard.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Sync runs only after a whole write, so false can also mean that the line was written but not
  // confirmed on disk.
  if (plat::file::WriteAll(fd_, text.data(), text.size()) && plat::file::Sync(fd_)) return true;
  *error = "--log " + path_ + ": " + std::strerror(errno);
  return false;
}

}  // namespace cli
