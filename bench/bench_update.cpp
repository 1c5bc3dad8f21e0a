// q8updater-cli against its in-process simulator (no device latency), measured as a process: wall
// time, CPU time and peak resident memory.
// - A full update, and its overhead per request: (wall time - the 500 ms pause after Begin
//   Update) / requests sent. Budgets: overhead <= 1.5 ms per request, CPU <= 0.5 s, peak memory
//   <= 30 MB.
// - `execute --verify` against `execute`, in turns in the same run: the ratio of their wall
//   times. Budget: 2.0.
// - A dump of the whole flash in reads of 4096 bytes, and its overhead per read (see
//   BM_WholeFlashDump). Budget: 1.5 ms per read.
// - The full update by the Windows build's q8updater-cli.exe under Wine, beside the Linux one:
//   the same figures, and the overhead per request without Wine's own start (start_s, the wall
//   time of `--version`). Budget: 2 ms per request; Wine's multimedia timer is the floor.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long kFlashSize = 0x1CC000;

struct Outcome {
  bool ok = false;  // exited with 0
  double wall = 0, cpu = 0, rssMb = 0;
};

// `program` with `args`, its standard output thrown away.
Outcome Run(const std::vector<std::string>& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome o;
  o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  o.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  o.rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return o;
}

// q8updater-cli with `args`.
Outcome RunCli(const std::vector<std::string>& args) { return Run({Q8_CLI}, args); }

// The Windows build's q8updater-cli.exe under Wine (scripts/bench sets up Wine's prefix and
// server), or an empty command when there is no Windows build.
std::vector<std::string> WineCli() {
  struct stat st {};
  if (stat(Q8_CLI_WINDOWS, &st) != 0) return {};
  return {"/usr/bin/wine", Q8_CLI_WINDOWS};
}

// The requests in a simulator log ("ELAPSED rx|tx HEX ..."); with `command`, only the updater's
// requests of that command (F0 52 00 MODEL COMMAND ...).
int CountRequests(const std::string& log, int command = -1) {
  int count = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string elapsed, direction, byte;
    words >> elapsed >> direction;
    if (direction != "rx") continue;
    std::vector<int> head;
    while (head.size() < 5 && words >> byte) head.push_back(std::stoi(byte, nullptr, 16));
    count += command < 0 || (head.size() == 5 && head[1] == 0x52 && head[4] == command);
  }
  return count;
}

constexpr int kReadMemory = 0x60;

std::string TempPath(const char* what) {
  return "/tmp/q8-bench-update-" + std::to_string(getpid()) + "-" + what;
}

}  // namespace

// A full update by `cli` (q8updater-cli, or the Windows one under Wine), three times: its
// figures, and with `startFirst` the wall time of `--version` before each, the program's start.
static void MeasureFullUpdate(benchmark::State& state, const std::vector<std::string>& cli,
                              bool startFirst) {
  const std::string log = TempPath("update.log");
  double cpu = 0, rssMb = 0, requests = 0, overheadMs = 0, startS = 0;
  for (auto _ : state) {
    const Outcome version = startFirst ? Run(cli, {"--version"}) : Outcome{true};
    const Outcome run = Run(cli, {"--simulate", "--quiet", "--sim-log", log, "execute"});
    if (!version.ok || !run.ok) {
      state.SkipWithError("the update failed");
      break;
    }
    state.SetIterationTime(run.wall);
    cpu = run.cpu;
    rssMb = run.rssMb;
    startS = version.wall;
    requests = CountRequests(log);
    overheadMs = (run.wall - 0.5) * 1000.0 / requests;
  }
  std::remove(log.c_str());
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MB"] = rssMb;
  state.counters["requests"] = requests;
  state.counters["overhead_ms_per_request"] = overheadMs;
  if (startFirst && requests > 0) {
    state.counters["start_s"] = startS;
    state.counters["overhead_ms_per_request_after_start"] = overheadMs - startS * 1000.0 / requests;
  }
}

static void BM_FullUpdateInProcess(benchmark::State& state) {
  MeasureFullUpdate(state, {Q8_CLI}, false);
}
BENCHMARK(BM_FullUpdateInProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same update by q8updater-cli.exe under Wine. The Wine process is the Windows program, so
// its CPU time and peak memory are the program's; Wine's server, which it talks to, is not counted.
static void BM_FullUpdateUnderWine(benchmark::State& state) {
  const std::vector<std::string> cli = WineCli();
  if (cli.empty()) {
    state.SkipWithError("no Windows build (scripts/build-windows)");
    return;
  }
  MeasureFullUpdate(state, cli, true);
}
BENCHMARK(BM_FullUpdateUnderWine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// `execute` and `execute --verify` in turns, each iteration one of each, both writing the
// simulator's log as the update above does. The time shown is that of the verifying update; the
// ratio is of the sums of their wall times over all iterations.
static void BM_ExecuteVerifyAgainstPlain(benchmark::State& state) {
  const std::string log = TempPath("verify.log");
  double plain = 0, verify = 0, reads = 0, cpu = 0, rssMb = 0;
  int runs = 0;
  for (auto _ : state) {
    const Outcome p = RunCli({"--simulate", "--quiet", "--sim-log", log, "execute"});
    const Outcome v = RunCli({"--simulate", "--quiet", "--sim-log", log, "execute", "--verify"});
    if (!p.ok || !v.ok) {
      state.SkipWithError("an update failed");
      break;
    }
    state.SetIterationTime(v.wall);
    plain += p.wall;
    verify += v.wall;
    ++runs;
    reads = CountRequests(log, kReadMemory);
    cpu = v.cpu;
    rssMb = v.rssMb;
  }
  std::remove(log.c_str());
  if (runs == 0) return;
  state.counters["plain_s"] = plain / runs;
  state.counters["verify_s"] = verify / runs;
  state.counters["verify_per_plain"] = verify / plain;
  state.counters["reads"] = reads;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MB"] = rssMb;
}
BENCHMARK(BM_ExecuteVerifyAgainstPlain)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// `dump FILE` of the whole flash, and its overhead per read:
//   (wall time of the whole dump - wall time of a dump of one 4096-byte read)
//     / (reads of the whole dump - reads of the one-read dump)
// The one-read dump is the baseline: the same command and path (process start, window,
// identification, the file made, written and renamed, the log written), so the difference is what
// the further reads cost, reads counted from the simulator's log; the longer file and log that
// they make are counted against them too. The simulator answers at once, so all of that is the
// updater's own time per read: the request built and sent, the answer taken by the 1 ms polling,
// checked and copied. The time shown is that of the whole dump.
static void BM_WholeFlashDump(benchmark::State& state) {
  const std::string log = TempPath("dump.log"), file = TempPath("dump.bin");
  double whole = 0, baseline = 0, furtherReads = 0, reads = 0, cpu = 0, rssMb = 0;
  int runs = 0;
  for (auto _ : state) {
    const Outcome one =
        RunCli({"--simulate", "--quiet", "--sim-log", log, "dump", file, "--range", "0:4096"});
    const int oneReads = CountRequests(log, kReadMemory);
    const Outcome all = RunCli({"--simulate", "--quiet", "--sim-log", log, "dump", file});
    const int allReads = CountRequests(log, kReadMemory);
    struct stat st {};
    if (!one.ok || !all.ok || stat(file.c_str(), &st) != 0 || st.st_size != kFlashSize ||
        allReads <= oneReads) {
      state.SkipWithError("a dump failed");
      break;
    }
    state.SetIterationTime(all.wall);
    whole += all.wall;
    baseline += one.wall;
    furtherReads += allReads - oneReads;
    ++runs;
    reads = allReads;
    cpu = all.cpu;
    rssMb = all.rssMb;
  }
  std::remove(log.c_str());
  std::remove(file.c_str());
  if (runs == 0) return;
  state.counters["reads"] = reads;
  state.counters["baseline_s"] = baseline / runs;
  state.counters["overhead_ms_per_read"] = (whole - baseline) * 1000.0 / furtherReads;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MB"] = rssMb;
}
BENCHMARK(BM_WholeFlashDump)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
