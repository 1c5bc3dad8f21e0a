// A full update of the in-process simulator (no device latency) by q8updater-cli, measured as a
// process: wall time, CPU time, peak resident memory, and the overhead per request, which is
// (wall time - the 500 ms pause after Begin Update) / requests sent.
// Budgets: overhead <= 1.5 ms per request, CPU <= 0.5 s, peak memory <= 30 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

static void BM_FullUpdateInProcess(benchmark::State& state) {
  const std::string log = "/tmp/q8-bench-update-" + std::to_string(getpid()) + ".log";
  double cpu = 0, rssMb = 0, requests = 0, overheadMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      execl(Q8_CLI, Q8_CLI, "--simulate", "--quiet", "--sim-log", log.c_str(), "execute", nullptr);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
    state.SetIterationTime(wall);
    cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rssMb = usage.ru_maxrss / 1024.0;
    requests = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.find(" rx ") != std::string::npos) ++requests;
    overheadMs = (wall - 0.5) * 1000.0 / requests;
  }
  std::remove(log.c_str());
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MB"] = rssMb;
  state.counters["requests"] = requests;
  state.counters["overhead_ms_per_request"] = overheadMs;
}
BENCHMARK(BM_FullUpdateInProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
