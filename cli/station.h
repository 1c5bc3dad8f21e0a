// What a station says of each unit it updates: one line on standard output, one JSON line in its
// log, and the run's sum at its end.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/report.h"

namespace cli {

// "unit 2: failed "Time out error(2)" in 12.3 s; MIDI IN "KORU Q8", MIDI OUT "KORU Q8"; SYSTEM
// 1.20 -> ?, PRESET 1.00 -> ?, ...": the device's version of each region before and after the
// update, "?" where it was not read.
std::string UnitLine(int unit, const ExecuteReport& report);

// "2026-12-20T05:12:33Z"
std::string UtcTime(std::chrono::system_clock::time_point time);

// The unit's log line: execute --json's document with "time" (UTC, when the unit ended) and
// "unit", its number in this run.
nlohmann::json UnitJson(int unit, const ExecuteReport& report,
                        std::chrono::system_clock::time_point ended);

// "station: 3 units, 2 completed, 1 failed"
std::string StationSummary(int units, int completed);

// The station's log, opened for appending: each line goes to the file and through to the disk
// before the next unit starts, so that a crash loses no unit that has ended.
class UnitLog {
 public:
  // Null with *error saying why when `path` cannot be opened.
  static std::unique_ptr<UnitLog> Open(const std::string& path, std::string* error);
  ~UnitLog();
  UnitLog(const UnitLog&) = delete;
  UnitLog& operator=(const UnitLog&) = delete;

  // False with *error saying why when the line could not be written whole.
  bool Append(const nlohmann::json& line, std::string* error);

 private:
  UnitLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace cli
