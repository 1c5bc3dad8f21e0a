#include "sim/faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using sim::Stray;
using sim::StrayKind;

// The generator is SplitMix64, so that a campaign written in any language computes the same
// numbers: the first outputs from state (1 << 32) + 7, upper halves.
TEST(SimFaults, DrawsAreSplitMix64FromStreamAndSeed) {
  sim::Draws draws(sim::Draws::kStray, 7);
  std::uint64_t state = (1ull << 32) + 7;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t z = state += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    EXPECT_EQ(draws.Next(), static_cast<std::uint32_t>(z >> 32)) << i;
  }
  // Values worked out apart from this code, so that the constants above cannot drift with it.
  EXPECT_EQ(sim::Draws(sim::Draws::kStray, 0).Next(), 0xC42C5A1Au);
  sim::Draws chaos(sim::Draws::kChaos, 42);
  EXPECT_EQ(chaos.Next(), 0xB01901A8u);
  EXPECT_EQ(chaos.Next(), 0xA98A42D7u);
  EXPECT_EQ(chaos.Next(), 0x6D6F16F4u);
}

TEST(SimFaults, StraysAreSpreadOverTheFirstRequestsInOrder) {
  const std::vector<Stray> plan = sim::PlanStrays(400, 3);
  ASSERT_EQ(plan.size(), 400u);
  std::set<std::uint64_t> requests;
  std::set<StrayKind> kinds;
  int before = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_LT(plan[i].request, sim::kStraySpan);
    requests.insert(plan[i].request);
    kinds.insert(plan[i].kind);
    before += plan[i].beforeAnswer;
    if (i == 0) continue;
    // By request, and within one request those before its answer first.
    EXPECT_TRUE(plan[i - 1].request < plan[i].request ||
                (plan[i - 1].request == plan[i].request &&
                 plan[i - 1].beforeAnswer >= plan[i].beforeAnswer))
        << i;
  }
  EXPECT_GT(requests.size(), 200u) << "spread, not bunched";
  EXPECT_GT(*requests.rbegin(), sim::kStraySpan * 9 / 10);
  EXPECT_EQ(kinds.size(), sim::kStrayKinds);
  EXPECT_GT(before, 150);
  EXPECT_LT(before, 250);
}

TEST(SimFaults, AStrayPlanDependsOnlyOnCountAndSeed) {
  EXPECT_EQ(sim::PlanStrays(20, 9), sim::PlanStrays(20, 9));
  EXPECT_NE(sim::PlanStrays(20, 9), sim::PlanStrays(20, 10));
  EXPECT_TRUE(sim::PlanStrays(0, 9).empty());
  // A larger count adds strays; the first ones drawn keep their places.
  const auto few = sim::PlanStrays(5, 9), more = sim::PlanStrays(50, 9);
  for (const Stray& s : few) EXPECT_NE(std::find(more.begin(), more.end(), s), more.end());
}

// Chaos meets a fault with its chance, always one that the request's class allows and each of
// those; and every request takes three draws whatever its class, so that whether request n meets
// a fault, and the kind of its stray, depend only on the seed and n.
TEST(SimFaults, ChaosDrawsTheFaultsOfTheRequestsClassAtItsRate) {
  using sim::Fault;
  using sim::RequestClass;
  const std::map<RequestClass, std::set<Fault>> allowed = {
      {RequestClass::EraseOrWrite,
       {Fault::Refuse, Fault::Silent, Fault::Busy, Fault::Double, Fault::Stray, Fault::Lost}},
      {RequestClass::Read, {Fault::Short, Fault::BadCrc, Fault::Late, Fault::Lost, Fault::Stray}},
      {RequestClass::Other, {Fault::Stray}}};
  for (const auto& [request, faults] : allowed) {
    sim::ChaosDraws always(sim::Chaos{3, 100});
    std::set<Fault> met;
    for (int i = 0; i < 300; ++i) met.insert(always.Next(request).fault);
    EXPECT_EQ(met, faults) << static_cast<int>(request);
  }
  for (const auto& [percent, low, high] :
       {std::tuple{0u, 0, 0}, {5u, 800, 1200}, {30u, 5400, 6600}}) {
    sim::ChaosDraws draws(sim::Chaos{11, percent});
    int met = 0;
    for (int i = 0; i < 20000; ++i) met += draws.Next(RequestClass::Read).fault != Fault::None;
    EXPECT_GE(met, low) << percent;
    EXPECT_LE(met, high) << percent;
  }
  sim::ChaosDraws one(sim::Chaos{9, 30}), mixed(sim::Chaos{9, 30});
  for (int i = 0; i < 500; ++i) {
    const sim::ChaosDraw a = one.Next(RequestClass::EraseOrWrite);
    const sim::ChaosDraw b = mixed.Next(static_cast<RequestClass>(i % 3));
    EXPECT_EQ(a.fault == Fault::None, b.fault == Fault::None) << i;
    EXPECT_EQ(a.stray, b.stray) << i;
  }
}

TEST(SimFaults, TheSameChaosSeedGivesTheSameFaults) {
  const auto faults = [](std::uint32_t seed) {
    sim::ChaosDraws draws(sim::Chaos{seed, 20});
    std::vector<std::pair<sim::Fault, sim::StrayKind>> out;
    for (int i = 0; i < 200; ++i) {
      const sim::ChaosDraw d = draws.Next(static_cast<sim::RequestClass>(i % 3));
      out.emplace_back(d.fault, d.stray);
    }
    return out;
  };
  EXPECT_EQ(faults(4), faults(4));
  EXPECT_NE(faults(4), faults(5));
}

}  // namespace
