// Twenty full updates at once, each by its own q8updater-cli with its own in-process simulator
// (one per instance slot), against one update alone in the same run: wall time from the common
// start to the last exit, its ratio to the single update (goal: at most 1.5), and the CPU time
// (user + system) of all the processes together.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Batch {
  double wall = 0;  // seconds from the release to the last exit
  double cpu = 0;   // seconds of user + system time of all the processes
  int failed = 0;   // processes that did not end with a completed update
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Starts `copies` updates that all wait on one pipe, releases them together by closing it, and
// waits for every one. They share `runtimeDir`, where the instance slots live.
Batch RunTogether(int copies, const std::string& runtimeDir) {
  int gate[2];
  if (pipe(gate) != 0) return {0, 0, copies};
  std::vector<pid_t> pids;
  for (int n = 0; n < copies; ++n) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      close(gate[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
      // The in-process ports alone: a JACK server that happens to run stays out of the lists.
      setenv("JACK_DEFAULT_SERVER", "q8-bench-many-none", 1);
      execl(Q8_CLI, Q8_CLI, "--simulate", "--quiet", "execute", nullptr);
      _exit(127);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  const auto start = Clock::now();
  close(gate[1]);
  Batch batch;
  for (pid_t pid : pids) {
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
      ++batch.failed;
      continue;
    }
    batch.cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++batch.failed;
  }
  batch.wall = std::chrono::duration<double>(Clock::now() - start).count();
  return batch;
}

void BM_TwentyUpdatesInParallel(benchmark::State& state) {
  char templ[] = "/tmp/q8-bench-many-XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    state.SkipWithError("no runtime directory");
    return;
  }
  const std::string dir = templ;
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
  std::filesystem::remove_all(dir);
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
