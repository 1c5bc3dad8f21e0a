// MIDI transport figures: a Write Block sized SysEx out and a Status sized answer back over the
// virtual ports, and the period and CPU cost of the 1 ms polling timer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vmidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "midi/DxMTimer.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes p from 0 to 1 and rounds the position down, without interpolating: for four values and p =
// 0.5 the position 1.5 becomes 1, the second smallest. The vector is passed by value because it is
// sorted here.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

UINT Index(bool input, const std::string& name) {
  const UINT count = input ? midiInGetNumDevs() : midiOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    char text[40];
    if (input) {
      CMidiIn().GetDeviceName(i, text);
    } else {
      CMidiOut().GetDeviceName(i, text);
    }
    if (name == text) return i;
  }
  return 0xFFFF;
}

// 4700 bytes out through CMidiOut; the device answers each with 7 bytes, which the benchmark
// waits for in CMidiIn's queue.
void BM_SysexRoundTrip(benchmark::State& state) {
  const std::uint8_t answer[7] = {0xF0, 0x7E, 0x00, 0x7F, 0x01, 0x00, 0xF7};
  // Declared before Attach because the callback needs the device that Attach returns. It captures
  // the pointer by reference, so it sees the value assigned later and holds no ownership of its
  // own device.
  std::shared_ptr<plat::vmidi::Device> device;
  device = plat::vmidi::Attach("Bench Device", [&](const std::uint8_t*, std::size_t) {
    device->Send(answer, sizeof answer);
  });
  CMidiIn in;
  CMidiOut out;
  in.m_deviceIndex = Index(true, "Bench Device");
  if (in.Start() != 1 || out.Open(Index(false, "Bench Device")) != 1) {
    state.SkipWithError("ports did not open");
    return;
  }
  // The filler 0x55 has its top bit clear, as SysEx data bytes must between F0 and F7.
  std::vector<std::uint8_t> message(4700, 0x55);
  message.front() = 0xF0;
  message.back() = 0xF7;
  std::vector<double> micros;
  // Room for 100000 samples up front keeps reallocation out of the measured loop until then.
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = Clock::now();
    MIDIHDR header{};
    header.lpData = reinterpret_cast<char*>(message.data());
    header.dwBufferLength = static_cast<DWORD>(message.size());
    if (out.SendLong(&header) != 1) {
      state.SkipWithError("send failed");
      break;
    }
    while (in.Front() == nullptr) std::this_thread::yield();
    // Removes this pass's answer; left in the queue, it would end the next pass's wait at once.
    in.Pop();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["median_us"] = Percentile(micros, 0.5);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  out.Close();
  in.Close();
  device->Detach();
}
BENCHMARK(BM_SysexRoundTrip)->MinTime(2.0)->UseRealTime();

std::vector<Clock::time_point> g_ticks;
std::atomic<std::size_t> g_tickCount{0};

// Load and store are separate steps, so this relies on one tick running at a time. The release
// store comes after the time is written, so a reader that acquires the count also sees the times
// it covers. Ticks beyond the vector's end are counted but not stored.
void CALLBACK RecordTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  const std::size_t i = g_tickCount.load(std::memory_order_relaxed);
  if (i < g_ticks.size()) g_ticks[i] = Clock::now();
  g_tickCount.store(i + 1, std::memory_order_release);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The 1 ms polling timer for 10 s: period median and 99th percentile, and the process's CPU use.
void BM_PollingTimer(benchmark::State& state) {
  for (auto _ : state) {
    // Ten seconds at 1 ms make about 10000 ticks, so 12000 slots leave a margin, and the callback
    // never has to allocate.
    g_ticks.assign(12000, Clock::time_point{});
    g_tickCount = 0;
    CDxMTimer timer;
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = Clock::now();
    timer.Start(1, &RecordTick, 0);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    timer.Stop();
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = CpuSeconds() - cpuBefore;
    // The count can exceed the slots, so it is capped before it serves as an index limit.
    const std::size_t n = std::min(g_tickCount.load(std::memory_order_acquire), g_ticks.size());
    std::vector<double> periods;
    // Starts at 1 because each period needs the tick before it: n ticks give n - 1 periods, and
    // with fewer than two the percentiles are 0.
    for (std::size_t i = 1; i < n; ++i)
      periods.push_back(
          std::chrono::duration<double, std::milli>(g_ticks[i] - g_ticks[i - 1]).count());
    state.counters["ticks"] = static_cast<double>(n);
    state.counters["median_ms"] = Percentile(periods, 0.5);
    state.counters["p99_ms"] = Percentile(periods, 0.99);
    // Relative to one core: 0.1 s of CPU time over 10 s of wall time shows as 1.
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_PollingTimer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
