// The JSON documents of the command line's commands, in one naming style: keys in camelCase, the
// same key for the same thing in every document ("region", "address", "size", "device",
// "image", "result"), addresses, sizes and times as numbers (seconds), texts in UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/outcome.h"
#include "app/tally.h"

class CH4sUpdatorDlg;

namespace cli {

// How a step ended: {"result": "completed"|"failed"|"aborted", "text", "cause", ...}.
nlohmann::json OutcomeJson(const Outcome& outcome);

// The versions as the window's slots hold them, by region: what the device holds ("device") and
// what the image carries ("image").
nlohmann::json VersionsJson(const CH4sUpdatorDlg& window);

// What a region's read-back found, in the words of `verify`: "same", "differs at 0x04B123",
// "unreadable", or "not read".
std::string ReadBackText(const UpdateTally::Region& region);

// An update's own figures: its regions, bytes, seconds and repeats.
struct ExecuteReport {
  Outcome outcome;
  std::string in, out;  // the ports, as the window listed them
  std::optional<nlohmann::json> versionsBefore, versionsAfter;  // VersionsJson, where read
  UpdateTally::Counts counts;
  double seconds = 0;  // from the click on Execute to the update's end
  bool verify = false;
};
nlohmann::json ExecuteJson(const ExecuteReport& report);

// "Wrote 1531904 bytes in 37.4 s (41.0 KB/s); repeats: 0 blocks, 1 erase, 0 stretches": the
// blocks sent again, the erases repeated and the stretches redone; with the bytes read back where
// the update verified them. The rate counts the bytes read back too.
std::string SummaryText(const UpdateTally::Counts& counts, double seconds, bool verify);

}  // namespace cli
