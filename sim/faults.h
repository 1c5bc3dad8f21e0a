// The simulated device's seeded faults: where the unasked messages of `stray` go, which answers
// `lose` drops, and what `chaos` does to each request. Every draw comes from Draws, so that a
// seed gives the same faults on every host for the same sequence of requests, and a campaign can
// compute them in advance with the same functions.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/profile.h"

namespace sim {

// A seeded generator of 32-bit numbers, the same on every host and standard library: SplitMix64
// started from (stream << 32) + seed, each number the upper half of the next output. Each use
// of a seed has its stream, so that stray, lose and chaos never follow one another.
class Draws {
 public:
  enum Stream : std::uint32_t { kStray = 1, kLose = 2, kChaos = 3 };
  Draws(Stream stream, std::uint32_t seed);
  std::uint32_t Next();
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
  // True with a chance of percent in 100; draws one number.
  bool Percent(std::uint32_t percent) { return Below(100) < percent; }

 private:
  std::uint64_t state_;
};

// The four kinds of message that a device may send unasked: a Status 00, a command 02, an
// Identity Reply and a Memory Data of four bytes, each of which a waiting request could take for
// its answer.
enum class StrayKind : std::uint8_t { Status, Command02, IdentityReply, MemoryData };
constexpr std::uint32_t kStrayKinds = 4;

// Strays go with the requests numbered 0 to kStraySpan - 1 (counted from 0 since the device was
// made): the first few hundred of an update, which sends about 400.
constexpr std::uint32_t kStraySpan = 300;

struct Stray {
  std::uint64_t request;  // the number of the request it goes with
  bool beforeAnswer;      // just before that request's answer, else just after it
  StrayKind kind;
  bool operator==(const Stray&) const = default;
};

// The strays of stray=count with seed=seed, in the order they go out. Stray i takes three
// numbers of Draws(kStray, seed): the request (Below(kStraySpan)), whether before its answer
// (Below(2) == 0) and its kind (Below(kStrayKinds)); strays of one request keep the order of
// their draws.
std::vector<Stray> PlanStrays(std::uint32_t count, std::uint32_t seed);

// What chaos does to one request: nothing, one of the pattern letters, a stray just before the
// answer, a lost answer (acted on, not sent), or one of the read replies.
enum class Fault : std::uint8_t {
  None,
  Refuse,
  Silent,
  Busy,
  Double,
  Stray,
  Lost,
  Short,
  BadCrc,
  Late
};

// Which faults a request may meet.
enum class RequestClass : std::uint8_t {
  EraseOrWrite,  // Refuse, Silent, Busy, Double, Stray, Lost
  Read,          // Short, BadCrc, Late, Lost, Stray
  Other,         // Identity Request, Begin and End Update, anything else: Stray
};

struct ChaosDraw {
  Fault fault = Fault::None;
  StrayKind stray = StrayKind::Status;  // for Fault::Stray
};

// The draws of chaos=SEED:PERCENT, one per request in the order the requests arrive. Each takes
// three numbers of Draws(kChaos, SEED), whatever it yields: whether a fault comes
// (Percent(PERCENT)), which of the class's faults (Below(count) over the list above, in that
// order), and the stray's kind (Below(kStrayKinds)).
class ChaosDraws {
 public:
  explicit ChaosDraws(const Chaos& chaos);
  ChaosDraw Next(RequestClass request);

 private:
  Draws draws_;
  std::uint32_t percent_;
};

}  // namespace sim
