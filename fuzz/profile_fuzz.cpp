// The fault-profile parser: any text is accepted or rejected with a reason, never a crash. An
// accepted profile keeps the limits the device relies on, and written back as text it parses to
// the same profile.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "sim/profile.h"

namespace {

std::string VersionText(const sim::Version& v) {
  // Four FF bytes are written as the word "blank"; otherwise the bytes themselves become the
  // characters of the text.
  if (v == sim::Version{0xFF, 0xFF, 0xFF, 0xFF}) return "blank";
  return std::string(v.begin(), v.end());
}

std::string ReplyText(const sim::Reply& r) {
  switch (r.kind) {
    case sim::Reply::Kind::Normal:
      return "ok";
    case sim::Reply::Kind::Silent:
      return "silent";
    case sim::Reply::Kind::Short:
      return "short";
    case sim::Reply::Kind::BadCrc:
      return "badcrc";
    case sim::Reply::Kind::Late:
      return "late";
    case sim::Reply::Kind::Status:
      // A status has no word of its own, so it leaves the switch and is written as a decimal
      // number: status 17 gives "17".
      break;
  }
  return std::to_string(r.status);
}

std::string PatternText(const sim::Pattern& p) {
  std::string out;
  // The enumerator's value is itself the character of the text, so each run becomes its count
  // followed by one letter, in order and with no separator.
  for (const auto& [count, letter] : p.runs)
    out += std::to_string(count) + static_cast<char>(letter);
  return out;
}

// The width is a minimum, not a limit: 0x0B at width 2 gives "0B", and 0x4B000 at width 1 gives
// "4B000". Eight digits and the terminating zero fit the buffer.
std::string Hex(std::uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// din's rate is no whole number of bytes per millisecond, so it is written by its name.
std::string LinkText(std::uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return "none";
  if (bytesPerSecond == sim::kDinLinkBytesPerSecond) return "din";
  // The division loses nothing, because the entry point has already checked that the other rates
  // are multiples of 1000: 50000 gives "50".
  return std::to_string(bytesPerSecond / 1000);
}

// Every key, so that the text stands for the whole profile.
std::string Format(const sim::Profile& p) {
  // The first key has no comma before it and every later one brings its own, so optional keys can
  // be left out without leaving a gap.
  std::string t = "signature=";
  for (std::uint8_t b : p.signature) t += Hex(b, 2);
  t += ",system=" + VersionText(p.system) + ",preset=" + VersionText(p.preset) +
       ",boot=" + VersionText(p.boot) + ",submcu=" + VersionText(p.submcu);
  t += ",identify=" + ReplyText(p.identify) + ",begin=" + ReplyText(p.begin) +
       ",end=" + ReplyText(p.end);
  if (p.erase) t += ",erase=" + PatternText(*p.erase);
  if (p.write) t += ",write=" + PatternText(*p.write);
  for (const auto& [a, pat] : p.eraseAt) t += ",erase@" + Hex(a, 1) + "=" + PatternText(pat);
  for (const auto& [a, pat] : p.writeAt) t += ",write@" + Hex(a, 1) + "=" + PatternText(pat);
  for (const auto& [a, r] : p.readAt) t += ",read@" + Hex(a, 1) + "=" + ReplyText(r);
  // An entry without a count is written as the bare key, such as "corrupt@4C000"; with a count of
  // 1 it ends in "=1".
  for (const auto& [a, n] : p.corruptAt)
    t += ",corrupt@" + Hex(a, 1) + (n ? "=" + std::to_string(*n) : std::string());
  t += ",readmax=" + std::to_string(p.readMax);
  t += ",latency=" + std::to_string(p.latencyMs) + ",noise=" + std::to_string(p.noise) +
       ",seed=" + std::to_string(p.seed) + ",stray=" + std::to_string(p.stray) +
       ",lose=" + std::to_string(p.lose);
  if (p.chaos)
    t += ",chaos=" + std::to_string(p.chaos->seed) + ":" + std::to_string(p.chaos->percent);
  t += ",link=" + LinkText(p.linkBytesPerSecond) + ",flash=" + std::to_string(p.eraseMs) + ":" +
       std::to_string(p.programMs);
  return t;
}

void CheckPattern(const sim::Pattern& p) {
  FUZZ_CHECK(!p.runs.empty());
  for (const auto& [count, letter] : p.runs) {
    FUZZ_CHECK(count >= 1);
    // An enum object can hold a value that matches no enumerator, so the accepted letters are
    // listed one by one. A new letter has to be added here too.
    FUZZ_CHECK(letter == sim::Letter::Acknowledge || letter == sim::Letter::Refuse ||
               letter == sim::Letter::Silent || letter == sim::Letter::Busy ||
               letter == sim::Letter::Double);
  }
}

}  // namespace

// Parses the input, checks the limits of an accepted profile, then formats it and parses it again.
// The limits come first because Format relies on some of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero; the view carries its length instead.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto profile = sim::ParseProfile(text, &error);
  if (!profile) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  // Data bytes inside a SysEx message have their top bit clear.
  for (std::uint8_t b : profile->signature) FUZZ_CHECK(b < 0x80);
  FUZZ_CHECK(profile->latencyMs <= sim::kMaxLatencyMs);
  // The status value counts only for the Status kind; with the other kinds it is not looked at.
  for (const auto& r : {profile->identify, profile->begin, profile->end})
    FUZZ_CHECK(r.kind != sim::Reply::Kind::Status || r.status < 0x80);
  if (profile->erase) CheckPattern(*profile->erase);
  if (profile->write) CheckPattern(*profile->write);
  for (const auto* at : {&profile->eraseAt, &profile->writeAt})
    for (const auto& [address, pattern] : *at) {
      FUZZ_CHECK(address < kFlashSize);
      CheckPattern(pattern);
    }
  for (const auto& [address, reply] : profile->readAt) {
    FUZZ_CHECK(address < kFlashSize);
    FUZZ_CHECK(reply.kind != sim::Reply::Kind::Status || reply.status < 0x80);
  }
  for (const auto& [address, writes] : profile->corruptAt) {
    FUZZ_CHECK(address < kFlashSize);
    // A missing count is valid, but a count that is given must be at least 1.
    FUZZ_CHECK(!writes || *writes >= 1);
  }
  FUZZ_CHECK(profile->readMax >= 1 && profile->readMax <= kFlashSize);
  FUZZ_CHECK(profile->stray <= sim::kMaxStray);
  FUZZ_CHECK(profile->lose <= 100);
  FUZZ_CHECK(!profile->chaos || profile->chaos->percent <= 100);
  // These are the three forms LinkText can write: none, din, or whole thousands of bytes per
  // second.
  FUZZ_CHECK(profile->linkBytesPerSecond == 0 ||
             profile->linkBytesPerSecond == sim::kDinLinkBytesPerSecond ||
             (profile->linkBytesPerSecond % 1000 == 0 &&
              profile->linkBytesPerSecond / 1000 <= sim::kMaxLinkBytesPerMs));
  FUZZ_CHECK(profile->eraseMs <= sim::kMaxLatencyMs && profile->programMs <= sim::kMaxLatencyMs);

  const std::string again = Format(*profile);
  std::string againError;
  const auto reparsed = sim::ParseProfile(again, &againError);
  // Printed before the check below aborts, since the check's own message shows neither the text
  // nor the parser's reason.
  if (!reparsed)
    std::fprintf(stderr, "written back as '%s': %s\n", again.c_str(), againError.c_str());
  FUZZ_CHECK(reparsed.has_value());
  // A field that takes part in this comparison must also be written by Format, or a value other
  // than its default is lost on the way and fails here.
  FUZZ_CHECK(*reparsed == *profile);
  return 0;
}
