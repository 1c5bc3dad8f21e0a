/*
 * Turns the comma-separated text of a fault profile into a Profile, and picks the letter of a
 * counted pattern for a given attempt. ParseProfile walks the items from left to right, splits
 * each into key, optional address and value, and hands it to ApplyItem or AddressedItem, which
 * choose a parser by key. Those parsers report by string: empty means that the value was stored,
 * other text says what was expected, and ParseProfile puts the offending item in front of it. They
 * write straight into one local Profile, which is returned only when every item has passed, so a
 * parser may leave it half changed on failure.
 */
#include "sim/profile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <vector>

#include "update/images.h"

namespace sim {

// Walks the runs, taking each run's count off `attempt` until what is left falls inside one. With
// 2R1T, attempts 0 and 1 are refused; attempt 2 becomes 0 after the first run and gets T; attempt
// 3 outlasts both runs and is acknowledged. A pattern without runs acknowledges everything.
Letter Pattern::At(std::uint64_t attempt) const {
  for (const auto& [count, letter] : runs) {
    if (attempt < count) return letter;
    attempt -= count;
  }
  return Letter::Acknowledge;
}

namespace {

constexpr std::string_view kStatusExpected = "a status number 0-127";
constexpr std::string_view kPatternExpected =
    "a pattern of counted letters A, R, T, L, D such as 15T16R1T (counts from 1)";

// Whole-text unsigned decimal, digits only.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t max) {
  // Leading zeros count towards the 20 characters, so 007 is read as 7 but a longer row of zeros
  // is refused.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value never exceeds `max` when the next digit comes. The
    // callers' limits stay within 32 bits, which keeps the multiplication by 10 far from
    // overflowing 64.
    if (value > max) return std::nullopt;
  }
  return value;
}

// Takes upper and lower case but no prefix: from_chars stops at the x of 0x10, and the comparison
// with the end of the text then refuses it, as it does other trailing characters. The callers pass
// 8 as maxDigits, the most that 32 bits hold.
std::optional<std::uint32_t> Hex(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> Status(std::string_view text) {
  const auto v = Decimal(text, 127);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Reads count and letter in turns until the text ends: 2R1T becomes the runs {2, R} and {1, T}.
// Neighbouring runs of the same letter stay separate, so 1R1R and 2R behave alike but do not
// compare equal.
std::optional<Pattern> ParsePattern(std::string_view text) {
  Pattern pattern;
  std::size_t i = 0;
  if (text.empty()) return std::nullopt;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const auto count = Decimal(text.substr(start, i - start), 0xFFFFFFFFu);
    // A letter without a count fails here because Decimal refuses empty text, and a count without
    // a letter because `i` has reached the end. This test must come before text[i] is read below.
    if (!count || *count == 0 || i == text.size()) return std::nullopt;
    const char c = text[i++];
    if (c != 'A' && c != 'R' && c != 'T' && c != 'L' && c != 'D') return std::nullopt;
    // The cast works because each Letter has its own character as its value; a new letter must be
    // added to the test above as well as to the enum.
    pattern.runs.emplace_back(static_cast<std::uint32_t>(*count), static_cast<Letter>(c));
  }
  return pattern;
}

// The word blank stands for four 0xFF bytes and cannot be mistaken for a version, having five
// characters. A version may contain spaces or '=', since ParseProfile splits an item at its first
// '=' only, but not a comma, which would end the item.
std::optional<Version> ParseVersion(std::string_view text) {
  if (text == "blank") return Version{0xFF, 0xFF, 0xFF, 0xFF};
  if (text.size() != 4) return std::nullopt;
  Version v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    v[i] = c;
  }
  return v;
}

// Each Apply function below parses one item of its kind into *profile; it returns an empty
// string or what was expected.

std::string ApplySignature(std::string_view value, Profile* profile) {
  const auto v = Hex(value, 8);
  const std::string expected = "8 hex digits, four bytes 00-7F, such as 6E000800";
  // Hex also accepts fewer digits, so the length is tested separately: 6E0008 is refused rather
  // than padded with zeros.
  if (!v || value.size() != 8) return expected;
  for (int i = 0; i < 4; ++i) {
    // Highest byte first, in the order written: 6E000800 gives 6E, 00, 08, 00.
    const auto byte = static_cast<std::uint8_t>(*v >> (24 - 8 * i));
    if (byte & 0x80) return expected;  // would break the SysEx frame of the Identity Reply
    profile->signature[static_cast<std::size_t>(i)] = byte;
  }
  return {};
}

// system, preset, boot, submcu.
std::string ApplyVersion(std::string_view key, std::string_view value, Profile* profile) {
  const auto v = ParseVersion(value);
  if (!v) return "4 printable characters or blank";
  (key == "system"   ? profile->system
   : key == "preset" ? profile->preset
   : key == "boot"   ? profile->boot
                     : profile->submcu) = *v;
  return {};
}

// ok and 0 are different answers: ok keeps the normal Identity Reply, while a number makes the
// device answer with that status instead.
std::string ApplyIdentify(std::string_view value, Profile* profile) {
  if (value == "ok") {
    profile->identify = {Reply::Kind::Normal, 0};
  } else if (value == "silent") {
    profile->identify = {Reply::Kind::Silent, 0};
  } else if (const auto s = Status(value)) {
    profile->identify = {Reply::Kind::Status, *s};
  } else {
    return "ok, silent or " + std::string(kStatusExpected);
  }
  return {};
}

// begin, end.
std::string ApplyUpdateReply(std::string_view key, std::string_view value, Profile* profile) {
  // Any key but begin selects the End Update reply, so this relies on ApplyItem passing only these
  // two.
  Reply& r = key == "begin" ? profile->begin : profile->end;
  if (value == "silent") {
    r = {Reply::Kind::Silent, 0};
  } else if (const auto s = Status(value)) {
    r = {Reply::Kind::Status, *s};
  } else {
    return std::string(kStatusExpected) + " or silent";
  }
  return {};
}

// erase, write.
std::string ApplyPattern(std::string_view key, std::string_view value, Profile* profile) {
  const auto p = ParsePattern(value);
  if (!p) return std::string(kPatternExpected);
  (key == "erase" ? profile->erase : profile->write) = *p;
  return {};
}

// Without a colon the percentage keeps the default from Chaos: 7 means seed 7 at 5 percent, 7:20
// the same seed at 20. A colon with nothing after it is an error, not the default, because Decimal
// refuses empty text.
std::string ApplyChaos(std::string_view value, Profile* profile) {
  const std::string expected =
      "a seed 0-4294967295, or SEED:PERCENT with a percentage 0-100, such as 7 or 7:20";
  const std::size_t colon = value.find(':');
  const auto seed = Decimal(value.substr(0, colon), 0xFFFFFFFFu);
  if (!seed) return expected;
  Chaos chaos{static_cast<std::uint32_t>(*seed)};
  if (colon != std::string_view::npos) {
    const auto percent = Decimal(value.substr(colon + 1), 100);
    if (!percent) return expected;
    chaos.percent = static_cast<std::uint32_t>(*percent);
  }
  profile->chaos = chaos;
  return {};
}

// link=usb, din, none or N bytes per millisecond.
std::string ApplyLink(std::string_view value, Profile* profile) {
  if (value == "usb") {
    profile->linkBytesPerSecond = kUsbLinkBytesPerSecond;
  } else if (value == "din") {
    profile->linkBytesPerSecond = kDinLinkBytesPerSecond;
  } else if (value == "none") {
    profile->linkBytesPerSecond = 0;
  } else {
    // Converted to bytes per second, so link=3 stores 3000. The largest value, 1000000, gives
    // 1000000000, which still fits in 32 bits. Zero is refused because a stored 0 means no link
    // time, which is spelled none.
    const auto v = Decimal(value, kMaxLinkBytesPerMs);
    if (!v || *v == 0)
      return "usb, din, none, or bytes per millisecond 1-" + std::to_string(kMaxLinkBytesPerMs);
    profile->linkBytesPerSecond = static_cast<std::uint32_t>(*v) * 1000;
  }
  return {};
}

// flash=ERASE_MS:PROGRAM_MS.
std::string ApplyFlash(std::string_view value, Profile* profile) {
  const std::string expected = "ERASE_MS:PROGRAM_MS, milliseconds 0-" +
                               std::to_string(kMaxLatencyMs) + " per 4 KB erased and per block";
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return expected;
  // Both halves must be present and valid before either is stored. A second colon ends up in the
  // program half, where Decimal refuses it.
  const auto erase = Decimal(value.substr(0, colon), kMaxLatencyMs);
  const auto program = Decimal(value.substr(colon + 1), kMaxLatencyMs);
  if (!erase || !program) return expected;
  profile->eraseMs = static_cast<std::uint32_t>(*erase);
  profile->programMs = static_cast<std::uint32_t>(*program);
  return {};
}

// latency, noise, stray, lose, readmax, seed: one number each.
std::string ApplyNumber(std::string_view key, std::string_view value, Profile* profile) {
  if (key == "latency") {
    const auto v = Decimal(value, kMaxLatencyMs);
    if (!v) return "milliseconds 0-" + std::to_string(kMaxLatencyMs);
    profile->latencyMs = static_cast<std::uint32_t>(*v);
    return {};
  }
  if (key == "noise") {
    const auto v = Decimal(value, 1000000);
    if (!v) return "a count of requests 1-1000000, or 0 for off";
    profile->noise = static_cast<std::uint32_t>(*v);
    return {};
  }
  if (key == "stray") {
    const auto v = Decimal(value, kMaxStray);
    if (!v) return "a count of messages 0-" + std::to_string(kMaxStray);
    profile->stray = static_cast<std::uint32_t>(*v);
    return {};
  }
  if (key == "lose") {
    const auto v = Decimal(value, 100);
    if (!v) return "a percentage 0-100";
    profile->lose = static_cast<std::uint32_t>(*v);
    return {};
  }
  if (key == "readmax") {
    // Zero is refused here, unlike for the other numbers, so a read can always be answered with at
    // least one byte.
    const auto v = Decimal(value, kFlashSize);
    if (!v || *v == 0) return "a count of bytes 1-" + std::to_string(kFlashSize);
    profile->readMax = static_cast<std::uint32_t>(*v);
    return {};
  }
  if (key == "seed") {
    const auto v = Decimal(value, 0xFFFFFFFFu);
    if (!v) return "a number 0-4294967295";
    profile->seed = static_cast<std::uint32_t>(*v);
    return {};
  }
  return "?";  // not reached: keys are checked by the caller
}

// Parses one item without an address into *profile; returns an empty string or what was
// expected.
std::string ApplyItem(std::string_view key, std::string_view value, Profile* profile) {
  // Keys must have passed the check against kKeys first: whatever is not matched here falls
  // through to ApplyNumber, which has no proper message for an unknown key.
  if (key == "signature") return ApplySignature(value, profile);
  if (key == "system" || key == "preset" || key == "boot" || key == "submcu")
    return ApplyVersion(key, value, profile);
  if (key == "identify") return ApplyIdentify(value, profile);
  if (key == "begin" || key == "end") return ApplyUpdateReply(key, value, profile);
  if (key == "erase" || key == "write") return ApplyPattern(key, value, profile);
  if (key == "chaos") return ApplyChaos(value, profile);
  if (key == "link") return ApplyLink(value, profile);
  if (key == "flash") return ApplyFlash(value, profile);
  return ApplyNumber(key, value, profile);
}

// value is nullopt for an item without '=', which only corrupt@ADDR allows.
std::string AddressedItem(std::string_view base, std::uint32_t address,
                          std::optional<std::string_view> value, Profile* profile) {
  if (base == "corrupt") {
    if (!value) {
      // An entry holding nullopt means every write at this address, whereas no entry means none.
      // Code that looks up corruptAt must tell the two apart.
      profile->corruptAt[address] = std::nullopt;
      return {};
    }
    const auto n = Decimal(*value, 0xFFFFFFFFu);
    if (!n || *n == 0)
      return "a count of writes 1-4294967295, or corrupt@ADDR alone for every write";
    profile->corruptAt[address] = static_cast<std::uint32_t>(*n);
    return {};
  }
  const std::string_view text = *value;  // the caller lets only corrupt@ADDR go without one
  if (base == "read") {
    Reply r;
    if (text == "ok") {
      r = {Reply::Kind::Normal, 0};
    } else if (text == "silent") {
      r = {Reply::Kind::Silent, 0};
    } else if (text == "short") {
      r = {Reply::Kind::Short, 0};
    } else if (text == "badcrc") {
      r = {Reply::Kind::BadCrc, 0};
    } else if (text == "late") {
      r = {Reply::Kind::Late, 0};
    } else if (const auto s = Status(text)) {
      r = {Reply::Kind::Status, *s};
    } else {
      return "ok, silent, short, badcrc, late or " + std::string(kStatusExpected);
    }
    // Even ok makes an entry. It is not the same as leaving the key out, since a named read is
    // decided by its entry alone and so is exempt from chaos.
    profile->readAt[address] = r;
    return {};
  }
  const auto p = ParsePattern(text);
  if (!p) return std::string(kPatternExpected);
  (base == "erase" ? profile->eraseAt : profile->writeAt)[address] = *p;
  return {};
}

std::string HexText(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// What an addressed item's address must be, or an empty string when `address` is one: erase@
// and write@ (and corrupt@, which counts writes) match the update's requests by address alone,
// so an address that the update never sends would never match. read@ takes any address, as a
// program may read any.
std::string AddressExpected(std::string_view base, std::uint32_t address) {
  const bool erase = base == "erase";
  if (base == "read" || (erase ? PlanErasesAt(address) : PlanWritesBlockAt(address))) return {};
  const std::vector<const FlashPlanRow*> rows =
      PlanRowsByAddress(erase ? kFlashErase : kFlashWrite);
  std::string list;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Joins the rows as a sentence would: two as "A or B", three as "A, B or C".
    list += i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ";
    const FlashPlanRow& row = *rows[i];
    if (erase) {
      list += HexText(row.address);
      continue;
    }
    list += std::string(RegionName(row.imageId)) + " " + HexText(row.address) + "-" +
            HexText(row.address + WriteLength(row) - 1);
  }
  if (erase) return "the start of a range that the update erases after erase@: " + list;
  return "the start of a block that the update writes after " + std::string(base) + "@, every " +
         HexText(kBlockSize) + " from the start of " + list;
}

// The keys that stand without an address. ParseProfile accepts a key by this table and ApplyItem
// acts on it, so a new key needs an entry here and a branch there or in ApplyNumber.
constexpr std::string_view kKeys[] = {"signature", "system", "preset", "boot",    "submcu",
                                      "identify",  "begin",  "end",    "erase",   "write",
                                      "latency",   "noise",  "seed",   "readmax", "stray",
                                      "lose",      "chaos",  "link",   "flash"};

std::string KeyList() {
  std::string list;
  for (auto k : kKeys) {
    list += k;
    list += ", ";
  }
  return list + "erase@ADDR, write@ADDR, read@ADDR, corrupt@ADDR";
}

}  // namespace

// Empty text is valid and gives the defaults. Otherwise the loop takes one item per comma and
// stops at the first that fails, so *error describes only that one; `error` may be null. A
// trailing comma is an error: after "seed=1," the position equals the text's length, which substr
// allows, and item 2 comes out empty.
std::optional<Profile> ParseProfile(std::string_view text, std::string* error) {
  Profile profile;
  if (text.empty()) return profile;
  std::set<std::string> seen;  // keys with their address normalised
  std::size_t position = 0;
  std::size_t itemNumber = 0;
  while (true) {
    ++itemNumber;
    const std::size_t comma = text.find(',', position);
    const std::string_view item = text.substr(
        position, comma == std::string_view::npos ? std::string_view::npos : comma - position);
    const std::string quoted = "invalid profile item '" + std::string(item) + "': ";
    const auto fail = [&](const std::string& why) {
      if (error) *error = why;
      return std::nullopt;
    };
    if (item.empty())
      return fail("invalid profile: item " + std::to_string(itemNumber) +
                  " is empty: expected key=value");
    const std::size_t eq = item.find('=');
    // When there is no '=', `eq` is npos and the key is the whole item. The '@' is then sought in
    // the key alone, so one inside a value does not make an address.
    const std::string_view key = item.substr(0, eq);
    const std::size_t at = key.find('@');
    // A bare corrupt without an address also passes, to get its own message further down. It never
    // reaches the dereference of `value` before ApplyItem, because corrupt is not in kKeys.
    if (eq == std::string_view::npos && key.substr(0, at) != "corrupt")
      return fail(quoted + "expected key=value");
    const std::optional<std::string_view> value =
        eq == std::string_view::npos ? std::nullopt
                                     : std::optional<std::string_view>(item.substr(eq + 1));
    std::string expected;
    std::string seenKey;
    if (at != std::string_view::npos) {
      const std::string_view base = key.substr(0, at);
      if (base != "erase" && base != "write" && base != "read" && base != "corrupt")
        return fail(quoted + "unknown key '" + std::string(key) + "', expected one of " +
                    KeyList());
      const auto address = Hex(key.substr(at + 1), 8);
      if (!address || *address >= kFlashSize)
        return fail(quoted + "expected a hex address below 1CC000 after " + std::string(base) +
                    "@");
      if (const std::string where = AddressExpected(base, *address); !where.empty())
        return fail(quoted + "expected " + where);
      // The address is written back in one form, upper case without leading zeros, so read@04b000
      // and read@4B000 count as the same key.
      seenKey = std::string(base) + "@" + HexText(*address);
      expected = AddressedItem(base, *address, value, &profile);
    } else {
      bool known = false;
      for (auto k : kKeys) known = known || k == key;
      if (!known) {
        if (key == "read") return fail(quoted + "read needs a hex address, expected read@ADDR");
        if (key == "corrupt")
          return fail(quoted +
                      "corrupt needs a hex address, expected corrupt@ADDR or corrupt@ADDR=N");
        return fail(quoted + "unknown key '" + std::string(key) + "', expected one of " +
                    KeyList());
      }
      seenKey = std::string(key);
      expected = ApplyItem(key, *value, &profile);
    }
    if (!expected.empty()) return fail(quoted + "expected " + expected);
    // Checked after the item has been applied, so a repeated key has already overwritten the first
    // value. That does no harm, as the whole profile is dropped on failure.
    if (!seen.insert(seenKey).second)
      return fail(quoted + std::string(key) + " is given twice, expected each key once");
    if (comma == std::string_view::npos) break;
    position = comma + 1;
  }
  return profile;
}

}  // namespace sim
