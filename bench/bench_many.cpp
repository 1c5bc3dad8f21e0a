// Twenty full updates at once, each by its own q8updater-cli with its own in-process simulator
// (one per instance slot), against one update alone in the same run: wall time from the common
// start to the last exit, its ratio to the single update (goal: at most 1.5), and the CPU time
// (user + system) of all the processes together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
  double wall = 0;  // seconds from the release to the last exit
  double cpu = 0;   // seconds of user + system time of all the processes
  int failed = 0;   // processes that did not end with a completed update
};

// Starts `copies` updates that all wait at one gate, releases them together, and waits for every
// one. They share `lockDir`, where the instance slots live.
Batch RunTogether(int copies, const std::string& lockDir) {
  StartGate gate(lockDir + "/gate");
  if (!gate.Made()) return {0, 0, copies};
  ChildProcess::Options options;
  options.out = ChildProcess::Stream::Null;
  // The in-process ports alone: a JACK server that happens to run stays out of the lists.
  options.env = {"Q8UPDATER_LOCK_DIR=" + lockDir, "JACK_DEFAULT_SERVER=q8-bench-many-none"};
  options.gate = gate.Path();
  std::vector<std::unique_ptr<ChildProcess>> updates;
  for (int n = 0; n < copies; ++n)
    updates.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{Q8_CLI, "--simulate", "--quiet", "execute"}, options));
  const auto start = Clock::now();
  Batch batch;
  if (!gate.Release(updates.size())) batch.failed = copies;
  for (auto& update : updates) {
    if (update->WaitOrKill(std::chrono::minutes(10)) != 0) ++batch.failed;
    batch.cpu += update->CpuSeconds();
  }
  batch.wall = std::chrono::duration<double>(Clock::now() - start).count();
  return batch;
}

void BM_TwentyUpdatesInParallel(benchmark::State& state) {
  const ScratchDir scratch("q8-bench-many");
  const std::string dir = scratch.Path();
  if (dir.empty()) {
    state.SkipWithError("no lock folder");
    return;
  }
  Batch one, twenty;  // sums over the iterations
  int runs = 0;
  for (auto _ : state) {
    const Batch a = RunTogether(1, dir);
    const Batch b = RunTogether(20, dir);
    if (a.failed + b.failed != 0) {
      state.SkipWithError("an update failed");
      break;
    }
    state.SetIterationTime(b.wall);
    one.wall += a.wall;
    one.cpu += a.cpu;
    twenty.wall += b.wall;
    twenty.cpu += b.cpu;
    ++runs;
  }
  if (runs == 0) return;
  state.counters["one_wall_s"] = one.wall / runs;
  state.counters["one_cpu_s"] = one.cpu / runs;
  state.counters["twenty_wall_s"] = twenty.wall / runs;
  state.counters["twenty_cpu_s"] = twenty.cpu / runs;
  state.counters["wall_ratio"] = twenty.wall / one.wall;
}

}  // namespace

BENCHMARK(BM_TwentyUpdatesInParallel)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
