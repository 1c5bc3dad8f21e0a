#include "sim/faults.h"

#include <algorithm>
#include <iterator>

namespace sim {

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
  std::stable_sort(strays.begin(), strays.end(), [](const Stray& a, const Stray& b) {
    if (a.request != b.request) return a.request < b.request;
    return a.beforeAnswer && !b.beforeAnswer;
  });
  return strays;
}

}  // namespace sim
