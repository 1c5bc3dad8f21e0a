// Fault profile of the simulated device: which answers it gives, and when it misbehaves.
// Text form: comma-separated key=value items, every key optional (corrupt@ADDR may also stand
// without a value), e.g.
//   "signature=6E002800,write@4B000=2R1T,begin=11,noise=3,seed=7,corrupt@4C000=1,readmax=1024"
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/flash_map.h"
#include "protocol/limits.h"

namespace sim {

// What the device answers to one attempt of an erase or a write. Busy acknowledges late, after
// kBusyMs, and holds back the answers to every later request until then, as a device that is
// still working on the request would. Double acts on the request and sends its answer twice, the
// second copy right after the first.
enum class Letter : char {
  Acknowledge = 'A',
  Refuse = 'R',
  Silent = 'T',
  Busy = 'L',
  Double = 'D'
};

// How late a busy device answers: one and a half times the program's block wait, scaled by the
// platform's time scale like every wait of the program.
constexpr std::uint32_t kBusyMs = kBlockWaitMs * 3 / 2;

// The program waits kReadMemoryTimeoutMs for a read of at most kShortReadCount bytes (a version)
// and a block's wait for a longer one (a block read back); a late read is answered one and a half
// times that late.
constexpr std::uint32_t kShortReadCount = kVersionLength;
constexpr std::uint32_t kLateShortReadMs = kReadMemoryTimeoutMs * 3 / 2;
constexpr std::uint32_t kLateReadMs = kBlockWaitMs * 3 / 2;

// Counted letters applied to the successive attempts of one request; attempts past the end are
// acknowledged. The attempts of one request are the erases (or writes) at one address since the
// last accepted Begin Update.
struct Pattern {
  std::vector<std::pair<std::uint32_t, Letter>> runs;
  // attempt counts from 0.
  Letter At(std::uint64_t attempt) const;
  bool operator==(const Pattern&) const = default;
};

// An answer to Identity Request, Begin Update, End Update or Read Memory. Late (for reads only)
// answers normally, but one and a half times the program's wait for the read after the request
// arrived (kLateShortReadMs or kLateReadMs, scaled like kBusyMs), holding back later answers.
struct Reply {
  enum class Kind { Normal, Silent, Status, Short, BadCrc, Late };
  Kind kind = Kind::Normal;
  std::uint8_t status = 0;  // for Kind::Status
  bool operator==(const Reply&) const = default;
};

using Version = std::array<std::uint8_t, 4>;

// chaos=SEED[:PERCENT]: every request meets one fault at most, with that chance, drawn from a
// generator of its own seeded with SEED (sim/faults.h). A key that names a request (erase@,
// write@, read@) decides that request alone, and a pattern letter other than A wins too.
struct Chaos {
  std::uint32_t seed = 0;
  std::uint32_t percent = 5;
  bool operator==(const Chaos&) const = default;
};

struct Profile {
  std::array<std::uint8_t, 4> signature = {0x6E, 0x00, 0x08, 0x00};
  Version system = {'1', '.', '2', '0'};
  Version preset = {'1', '.', '0', '0'};
  Version boot = {'0', '.', '9', '0'};
  Version submcu = {'1', '.', '0', '0'};
  Reply identify;  // Normal: Identity Reply
  Reply begin = {Reply::Kind::Status, 0};
  Reply end = {Reply::Kind::Status, 0};
  std::optional<Pattern> erase;              // every Erase Flash
  std::map<std::uint32_t, Pattern> eraseAt;  // the Erase Flash at an address
  std::optional<Pattern> write;              // every Write Block
  std::map<std::uint32_t, Pattern> writeAt;  // the Write Block at an address
  std::map<std::uint32_t, Reply> readAt;     // Read Memory at an address
  // Write Blocks at an address stored with bit 0 of their first byte flipped: the first N stored
  // writes since the last accepted Begin Update, or every one when N is not given.
  std::map<std::uint32_t, std::optional<std::uint32_t>> corruptAt;
  std::uint32_t readMax = kFlashSize;  // most data bytes one Read Memory is answered with
  std::uint32_t latencyMs = 0;
  std::uint32_t noise = 0;  // 0: off
  std::uint32_t stray = 0;  // unasked messages at seeded moments (sim/faults.h); 0: none
  // Percent of chance that an answer is lost on its way though the device acted on the request:
  // each acknowledgement of a Write Block, each message answering a read of more than
  // kShortReadCount bytes. Drawn from the seed.
  std::uint32_t lose = 0;
  std::optional<Chaos> chaos;
  // The link between the program and the device, the same rate both ways: a message takes its
  // length divided by the rate to arrive or to go out. 0: no link time at all.
  std::uint32_t linkBytesPerSecond = 0;
  // The flash's own time, spent before the device answers: per 4 KB erased, per block programmed.
  std::uint32_t eraseMs = 0, programMs = 0;
  std::uint32_t seed = 1;
  bool operator==(const Profile&) const = default;
};

// Most unasked messages that stray= asks for.
constexpr std::uint32_t kMaxStray = 10000;

// The links that link= names: USB MIDI 1.0 at full speed carries at most 48 SysEx bytes in one
// 64-byte packet a 1 ms frame; 5-pin DIN runs at 31250 baud, 10 bits a byte.
constexpr std::uint32_t kUsbLinkBytesPerSecond = 48000;
constexpr std::uint32_t kDinLinkBytesPerSecond = 3125;
// link=N takes N bytes per millisecond, up to this.
constexpr std::uint32_t kMaxLinkBytesPerMs = 1000000;

// Largest latency accepted, so that a device never sleeps past the longest wait of the program.
constexpr std::uint32_t kMaxLatencyMs = kEraseWaitMs;

// Parses a whole profile. On failure returns nullopt with *error naming the bad item and what
// was expected; nothing of the text is applied.
std::optional<Profile> ParseProfile(std::string_view text, std::string* error);

}  // namespace sim
