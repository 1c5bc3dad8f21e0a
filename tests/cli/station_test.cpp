// What a station writes of its units: the UTC time of a log line, the run's sum, and a log that
// each line is appended to whole, beside what the file held and beside another station.
#include "cli/station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "device_files.h"
#include "scratch_dir.h"

namespace {

TEST(StationText, UtcTimeIsIso8601ToTheSecond) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951825599, "2000-02-29T11:59:59Z"},   // a leap day of a century's leap year
      {4107542399, "2100-02-28T23:59:59Z"},  // a century without a leap day
      {4107542400, "2100-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds)) +
                      std::chrono::milliseconds(999);  // never rounded up
    EXPECT_EQ(cli::UtcTime(time), c.text) << c.seconds;
  }
}

TEST(StationText, SummaryCountsTheUnits) {
  EXPECT_EQ(cli::StationSummary(0, 0), "station: 0 units, 0 completed, 0 failed");
  EXPECT_EQ(cli::StationSummary(1, 0), "station: 1 unit, 0 completed, 1 failed");
  EXPECT_EQ(cli::StationSummary(3, 2), "station: 3 units, 2 completed, 1 failed");
}

TEST(StationLog, AppendsWholeLinesAfterWhatTheFileHolds) {
  ScratchDir scratch("q8station");
  const auto path = (scratch.Path() / "units.jsonl").string();
  std::ofstream(path, std::ios::binary) << "{\"unit\":1}\n";  // a run before this one
  std::string error;
  auto first = cli::UnitLog::Open(path, &error);
  auto second = cli::UnitLog::Open(path, &error);  // another station's, on the same file
  ASSERT_TRUE(first && second) << error;
  EXPECT_TRUE(first->Append({{"unit", 2}}, &error)) << error;
  EXPECT_TRUE(second->Append({{"unit", 1}, {"text", "\xFF"}}, &error)) << error;
  EXPECT_TRUE(first->Append({{"unit", 3}}, &error)) << error;
  // Each line went to the file as it was appended, before the logs closed.
  EXPECT_EQ(Slurp(path),
            "{\"unit\":1}\n{\"unit\":2}\n{\"text\":\"\xEF\xBF\xBD\",\"unit\":1}\n{\"unit\":3}\n");
}

TEST(StationLog, AFolderThatIsNotThereIsNamed) {
  std::string error;
  EXPECT_EQ(cli::UnitLog::Open("/nonexistent-folder/units.jsonl", &error), nullptr);
  EXPECT_EQ(error, "--log /nonexistent-folder/units.jsonl: No such file or directory");
}

}  // namespace
