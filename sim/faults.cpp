/*
 * Turns a seed into faults through Draws. PlanStrays computes its whole list at once, while
 * ChaosDraws keeps its generator between calls and yields one result per request. Results depend
 * on the number and order of draws, so adding, removing or reordering one changes what a seed
 * gives.
 */
#include "sim/faults.h"

#include <algorithm>
#include <iterator>

namespace sim {

// The stream fills the upper half, so equal seeds start apart: kLose with seed 5 starts at
// 0x200000005.
Draws::Draws(Stream stream, std::uint32_t seed)
    : state_(static_cast<std::uint64_t>(stream) << 32 | seed) {}

std::uint32_t Draws::Next() {
  std::uint64_t z = state_ += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

std::vector<Stray> PlanStrays(std::uint32_t count, std::uint32_t seed) {
  Draws draws(Draws::kStray, seed);
  std::vector<Stray> strays(count);
  for (Stray& s : strays) {
    s.request = draws.Below(kStraySpan);
    s.beforeAnswer = draws.Below(2) == 0;
    s.kind = static_cast<StrayKind>(draws.Below(kStrayKinds));
  }
  // For request 7, a stray before the answer sorts ahead of one after it, even if drawn later.
  std::stable_sort(strays.begin(), strays.end(), [](const Stray& a, const Stray& b) {
    if (a.request != b.request) return a.request < b.request;
    return a.beforeAnswer && !b.beforeAnswer;
  });
  return strays;
}

ChaosDraws::ChaosDraws(const Chaos& chaos)
    : draws_(Draws::kChaos, chaos.seed), percent_(chaos.percent) {}

ChaosDraw ChaosDraws::Next(RequestClass request) {
  static constexpr Fault kEraseOrWrite[] = {Fault::Refuse, Fault::Silent, Fault::Busy,
                                            Fault::Double, Fault::Stray,  Fault::Lost};
  static constexpr Fault kRead[] = {Fault::Short, Fault::BadCrc, Fault::Late, Fault::Lost,
                                    Fault::Stray};
  static constexpr Fault kOther[] = {Fault::Stray};
  const bool meets = draws_.Percent(percent_);
  const std::uint32_t which = draws_.Next();
  const auto kind = static_cast<StrayKind>(draws_.Below(kStrayKinds));
  // Returning before the draws above would shift the faults of later requests.
  if (!meets) return {};
  switch (request) {
    case RequestClass::EraseOrWrite:
      // The table's order is part of the result: which = 8 gives 8 % 6 = 2, Busy.
      return {kEraseOrWrite[which % std::size(kEraseOrWrite)], kind};
    case RequestClass::Read:
      return {kRead[which % std::size(kRead)], kind};
    case RequestClass::Other:
      break;
  }
  return {kOther[which % std::size(kOther)], kind};
}

}  // namespace sim
