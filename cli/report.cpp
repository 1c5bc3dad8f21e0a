/*
 * Turns an update's outcome, versions and tally into the JSON document and the one-line summary
 * that the command line reports. ExecuteJson assembles the whole document, using OutcomeJson for
 * the result and ReadBackText for each region, while the version objects arrive ready-made in the
 * report. SummaryText words the same counts for a person. Text from the window and port names pass
 * through Utf8 first, because the JSON library refuses to serialize invalid UTF-8.
 */
#include "cli/report.h"

#include <hostconsole.h>

#include <chrono>
#include <cstdio>

#include "app/H4sUpdatorDlg.h"
#include "cli/readback.h"

namespace cli {

namespace {

// Failed leaves the switch instead of returning, so the last line also serves a value outside the
// enum.
const char* ResultName(const Outcome& outcome) {
  switch (outcome.ended) {
    case Outcome::Ended::Completed:
      return "completed";
    case Outcome::Ended::Aborted:
      return "aborted";
    case Outcome::Ended::Failed:
      break;
  }
  return "failed";
}

const char* CauseName(Outcome::Cause cause) {
  switch (cause) {
    case Outcome::Cause::NoAnswer:
      return "noAnswer";
    case Outcome::Cause::BadAnswer:
      return "badAnswer";
    case Outcome::Cause::Differs:
      return "differs";
    case Outcome::Cause::ReadsTooShort:
      return "readsTooShort";
    case Outcome::Cause::None:
      break;
  }
  return "none";
}

// A floating-point duration keeps the fraction that a cast to whole seconds would drop.
double Seconds(UpdateTally::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

nlohmann::json OutcomeJson(const Outcome& outcome) {
  nlohmann::json doc = {{"result", ResultName(outcome)},
                        {"text", plat::console::Utf8(static_cast<LPCSTR>(outcome.text))},
                        {"cause", CauseName(outcome.cause)}};
  // Address, region and endUpdateStatus appear only where they apply, so a reader of the document
  // must test for the keys.
  if (outcome.address) doc["address"] = *outcome.address;
  // Tests the first character: an empty region name adds no key.
  if (*outcome.region) doc["region"] = outcome.region;
  if (outcome.IsCompleted()) doc["endUpdateStatus"] = outcome.endUpdateStatus;
  return doc;
}

nlohmann::json VersionsJson(const CH4sUpdatorDlg& window) {
  // Starts as an object, since a default-constructed value would serialize as null if no line were
  // added.
  nlohmann::json doc = nlohmann::json::object();
  for (const VersionSlots& line : kVersionSlots)
    doc[line.region] = {
        {"device", plat::console::Utf8(static_cast<LPCSTR>(window.m_versions[line.device]))},
        {"image", plat::console::Utf8(static_cast<LPCSTR>(window.m_versions[line.image]))}};
  return doc;
}

// NotRead returns directly because RegionCheck has no such result; the other three are mapped onto
// it so that ResultText words them.
std::string ReadBackText(const UpdateTally::Region& region) {
  // In verify's own words, where the region was read back at all.
  RegionCheck check;
  switch (region.readBack) {
    case UpdateTally::Found::NotRead:
      return "not read";
    case UpdateTally::Found::Same:
      check.result = RegionCheck::Result::Same;
      break;
    case UpdateTally::Found::Differs:
      check.result = RegionCheck::Result::Differs;
      check.differsAt = region.differsAt;
      break;
    case UpdateTally::Found::Unreadable:
      check.result = RegionCheck::Result::Unreadable;
      break;
  }
  return ResultText(check);
}

nlohmann::json ExecuteJson(const ExecuteReport& report) {
  const UpdateTally::Counts& counts = report.counts;
  // An explicit array makes an update without regions report [] instead of null.
  nlohmann::json regions = nlohmann::json::array();
  for (const UpdateTally::Region& r : counts.regions) {
    nlohmann::json row = {{"region", r.name},
                          {"address", r.address},
                          {"size", r.size},
                          {"erased", r.erased},
                          {"written", r.written},
                          {"seconds", Seconds(r.time)},
                          {"blocksResent", r.blocksResent},
                          {"erasesRepeated", r.erasesRepeated},
                          {"redone", r.redone}};
    // Without verify the key is absent, rather than present as "not read".
    if (report.verify) row["readBack"] = ReadBackText(r);
    regions.push_back(std::move(row));
  }
  // Versions that were not read become null, so "before" and "after" are both present in every
  // document.
  const auto versions = [](const std::optional<nlohmann::json>& v) {
    return v ? *v : nlohmann::json(nullptr);
  };
  // Nested braces become an object when each element is a pair starting with a string, otherwise
  // an array; a new entry must keep that shape. The rate falls back to 0.0 for a run of no
  // duration, as a division by zero would not give a number that JSON can hold.
  nlohmann::json doc = {
      {"outcome", OutcomeJson(report.outcome)},
      {"ports", {{"in", plat::console::Utf8(report.in)}, {"out", plat::console::Utf8(report.out)}}},
      {"versions",
       {{"before", versions(report.versionsBefore)}, {"after", versions(report.versionsAfter)}}},
      {"verify", report.verify},
      {"regions", regions},
      {"bytesWritten", counts.bytesWritten},
      {"seconds", report.seconds},
      {"bytesPerSecond",
       report.seconds > 0 ? static_cast<double>(counts.BytesDone()) / report.seconds : 0.0},
      {"repeats",
       {{"blocksResent", counts.BlocksResent()},
        {"erasesRepeated", counts.ErasesRepeated()},
        {"stretchesRedone", counts.stretchesRedone}}}};
  if (report.verify) doc["bytesReadBack"] = counts.bytesReadBack;
  return doc;
}

namespace {
// Only exactly 1 takes the singular: "1 block", but "0 blocks".
std::string Count(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string SummaryText(const UpdateTally::Counts& counts, double seconds, bool verify) {
  char text[256];
  // Taken from BytesDone(), as in ExecuteJson, not from the bytesWritten printed beside it. For
  // example, 500000 bytes done in 8 s make 62500 bytes a second, shown as 62.5 KB/s, with 1000
  // bytes to the KB.
  const double rate = seconds > 0 ? static_cast<double>(counts.BytesDone()) / seconds : 0.0;
  std::string readBack;
  if (verify) readBack = " and read back " + std::to_string(counts.bytesReadBack);
  // The strings that Count returns are temporaries, which live until the end of this statement, so
  // their c_str() pointers hold for the call. The cast matches %llu whatever type the counter has,
  // and text longer than the buffer would be cut off, not overrun it.
  std::snprintf(text, sizeof text, "Wrote %llu bytes%s in %.1f s (%.1f KB/s); repeats: %s, %s, %s",
                static_cast<unsigned long long>(counts.bytesWritten), readBack.c_str(), seconds,
                rate / 1000.0, Count(counts.BlocksResent(), "block", "blocks").c_str(),
                Count(counts.ErasesRepeated(), "erase", "erases").c_str(),
                Count(counts.stretchesRedone, "stretch", "stretches").c_str());
  return text;
}

}  // namespace cli
