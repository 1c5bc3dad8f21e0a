// A full update over a JACK server (q8updater-cli and q8sim as separate processes) beside a plain
// ping-pong of the same requests through the same server: a bare RtMidi client sends each request
// the update sent and waits for the device's answer. Their ratio is what the updater adds to the
// transport's round trips (the update's 500 ms pause after Begin Update included); goal <= 1.2.
// Uses the server named by Q8_JACK_SERVER (scripts/bench starts one), else the default one, and
// runs nothing without a server.
#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <system_ports.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool ServerRuns() {
  if (const char* name = std::getenv("Q8_JACK_SERVER")) setenv("JACK_DEFAULT_SERVER", name, 1);
  return plat::midi::JackServerRuns();
}

// A program of the run in `lockDir`, where the instance slots live, with no output.
std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, const fs::path& lockDir) {
  ChildProcess::Options options;
  options.out = ChildProcess::Stream::Null;
  options.err = ChildProcess::Stream::Null;
  options.env = {"Q8UPDATER_LOCK_DIR=" + lockDir.string()};
  return std::make_unique<ChildProcess>(argv, options);
}

constexpr auto kLimit = std::chrono::minutes(5);

// q8sim as "KORU Q8", the name slot 1 preselects; ready once its ports are listed.
std::unique_ptr<ChildProcess> StartSim(const fs::path& dir, const fs::path& log) {
  auto sim = Spawn({Q8SIM_PATH, "--name", "KORU Q8", "--log", log.string()}, dir);
  RtMidiOut probe(RtMidi::UNIX_JACK, "q8bench");
  for (int i = 0; i < 500; ++i) {
    for (unsigned p = 0; p < probe.getPortCount(); ++p)
      if (probe.getPortName(p).find(":KORU Q8") != std::string::npos) return sim;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return sim;
}

void StopSim(ChildProcess& sim) {
  sim.Kill(SIGTERM);
  sim.WaitOrKill(kLimit);
}

std::vector<unsigned char> FromHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  std::istringstream in(text);
  for (std::string b; in >> b;)
    bytes.push_back(static_cast<unsigned char>(std::stoul(b, nullptr, 16)));
  return bytes;
}

// Each request of a log ("MS rx HEX"), with the number of answers that followed it.
std::vector<std::pair<std::vector<unsigned char>, int>> Requests(const fs::path& log) {
  std::vector<std::pair<std::vector<unsigned char>, int>> requests;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto rx = line.find(" rx "), tx = line.find(" tx ");
    if (rx != std::string::npos)
      requests.push_back({FromHex(line.substr(rx + 4)), 0});
    else if (tx != std::string::npos && !requests.empty())
      ++requests.back().second;
  }
  return requests;
}

struct Counter {
  std::mutex lock;
  std::condition_variable arrived;
  long count = 0;
  static void OnMessage(double, std::vector<unsigned char>*, void* self) {
    auto* c = static_cast<Counter*>(self);
    {
      std::lock_guard l(c->lock);
      ++c->count;
    }
    c->arrived.notify_all();
  }
  long Count() {
    std::lock_guard l(lock);
    return count;
  }
  bool WaitFor(long n, std::chrono::milliseconds limit) {
    std::unique_lock l(lock);
    return arrived.wait_for(l, limit, [&] { return count >= n; });
  }
};

template <class Port>
int FindPort(Port& port, const std::string& suffix) {
  for (unsigned i = 0; i < port.getPortCount(); ++i) {
    const std::string name = port.getPortName(i);
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void BM_UpdateBesidePingPongOverJack(benchmark::State& state) {
  const ScratchDir scratch("q8-bench-transport");
  const fs::path& dir = scratch.Path();
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  double update = 0, pingPong = 0, requests = 0;
  for (auto _ : state) {
    // The update, timed as a process.
    const fs::path log = dir / "update.log";
    auto sim = StartSim(dir, log);
    auto start = Clock::now();
    const int status = Spawn({Q8_CLI, "--quiet", "execute"}, dir)->WaitOrKill(kLimit);
    update = std::chrono::duration<double>(Clock::now() - start).count();
    StopSim(*sim);
    const auto sequence = Requests(log);
    if (status != 0 || sequence.empty()) {
      state.SkipWithError("the update over JACK failed");
      break;
    }
    requests = static_cast<double>(sequence.size());

    // The same requests from a bare client to a fresh device, each answer awaited.
    sim = StartSim(dir, dir / "pingpong.log");
    {
      Counter counter;
      RtMidiIn in(RtMidi::UNIX_JACK, "q8bench");
      RtMidiOut out(RtMidi::UNIX_JACK, "q8bench");
      in.ignoreTypes(false, true, true);
      in.setCallback(&Counter::OnMessage, &counter);
      const int inPort = FindPort(in, ":KORU Q8"), outPort = FindPort(out, ":KORU Q8");
      if (inPort < 0 || outPort < 0) {
        state.SkipWithError("q8sim's ports were not found");
        StopSim(*sim);
        break;
      }
      in.openPort(static_cast<unsigned>(inPort));
      out.openPort(static_cast<unsigned>(outPort));
      // The connection carries messages a moment after it is made: an Identity Request until
      // one is answered, outside the timing.
      const std::vector<unsigned char> identity = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
      do {
        out.sendMessage(&identity);
      } while (!counter.WaitFor(1, std::chrono::milliseconds(100)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      long expected = counter.Count();
      bool answered = true;
      start = Clock::now();
      for (const auto& [request, answers] : sequence) {
        out.sendMessage(&request);
        expected += answers;
        if (!counter.WaitFor(expected, std::chrono::seconds(5))) answered = false;
      }
      pingPong = std::chrono::duration<double>(Clock::now() - start).count();
      if (!answered) state.SkipWithError("the ping-pong lost an answer");
    }
    StopSim(*sim);
    state.SetIterationTime(update);
  }
  state.counters["update_s"] = update;
  state.counters["pingpong_s"] = pingPong;
  state.counters["ratio"] = pingPong > 0 ? update / pingPong : 0;
  // The same without the update's fixed 500 ms pause after Begin Update, which no message needs.
  state.counters["ratio_without_pause"] = pingPong > 0 ? (update - 0.5) / pingPong : 0;
  state.counters["requests"] = requests;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (ServerRuns()) {
    benchmark::RegisterBenchmark("BM_UpdateBesidePingPongOverJack", BM_UpdateBesidePingPongOverJack)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
  } else {
    std::fprintf(stderr, "bench_transport: no JACK server runs; nothing measured\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
