// What a run of q8updater-cli prints, without what differs from one run of the same update to the
// next: the lines of the whole update's figures ("update 23%  41.2 KB/s  0:28 left"), which come
// once a second, and the time and rate of its summary ("Wrote N bytes in T s (R KB/s); ...").
#pragma once

#include <regex>
#include <string>

inline std::string WithoutTimes(const std::string& out) {
  static const std::regex figures("(^|\n)update [^\n]*"),
      summary(" in [0-9.]+ s \\([0-9.]+ KB/s\\)");
  std::string text = std::regex_replace(out, figures, "");
  return std::regex_replace(text, summary, " in T s (R KB/s)");
}
