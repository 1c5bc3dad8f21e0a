// Packing plus CRC of one 4096-byte block, the work of each Write Block; budget 10 us.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "protocol/codecs.h"
#include "protocol/messages.h"

static void BM_BuildWriteBlock4096(benchmark::State& state) {
  std::vector<std::uint8_t> block(4096);
  // The fixed seed gives the same bytes in every run, so that timings of different runs compare
  // the same work.
  std::mt19937 rng(1);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> out(msg::WriteBlockLength(4096));
  for (auto _ : state) {
    // DoNotOptimize keeps the returned value in use, and ClobberMemory makes the compiler treat
    // the bytes stored in out as read, so neither the call nor its stores can be dropped.
    benchmark::DoNotOptimize(msg::BuildWriteBlock(out.data(), 0x6E, 0x66000, block.data(), 4096));
    benchmark::ClobberMemory();
  }
  // Throughput counts the 4096 bytes before packing, not the longer message built from them.
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_BuildWriteBlock4096);

// The two halves of that work, to see where the time goes.
static std::vector<std::uint8_t> RandomBlock() {
  std::vector<std::uint8_t> block(4096);
  std::mt19937 rng(1);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  return block;
}

static void BM_Crc32_4096(benchmark::State& state) {
  const auto block = RandomBlock();
  // There is no output buffer here, so keeping the result in use is enough.
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(block.data(), 4096));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Crc32_4096);

static void BM_Pack7_4096(benchmark::State& state) {
  const auto block = RandomBlock();
  // Allocated once outside the loop, which keeps the allocation out of the timing.
  std::vector<std::uint8_t> out(PackedLength(4096));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Pack7(out.data(), block.data(), 4096));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Pack7_4096);

BENCHMARK_MAIN();
