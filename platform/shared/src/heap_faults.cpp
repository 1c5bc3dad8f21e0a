/*
 * Counts live heap blocks and decides which allocations a test wants to fail. A lock guards the
 * two failure counters, which change together; the block count is a lone atomic.
 */
#include "heap_faults.h"

#include <plattest.h>

#include <atomic>
#include <mutex>

namespace {
std::atomic<std::size_t> g_heapBlocks{0};
std::mutex g_heapFaultLock;
unsigned g_heapFailSkip = 0;
unsigned g_heapFailTimes = 0;
}  // namespace

namespace plat::detail {

bool HeapShouldFail() {
  std::lock_guard lock(g_heapFaultLock);
  if (g_heapFailTimes == 0) return false;
  // Skips are used up first: with times 2 and skip 1, the first allocation passes, the next two
  // fail and later ones pass.
  if (g_heapFailSkip > 0) {
    --g_heapFailSkip;
    return false;
  }
  --g_heapFailTimes;
  return true;
}

void HeapBlockAllocated() { g_heapBlocks.fetch_add(1); }
void HeapBlockFreed() { g_heapBlocks.fetch_sub(1); }

}  // namespace plat::detail

namespace plat::test {

void FailHeapAlloc(unsigned times, unsigned skip) {
  std::lock_guard lock(g_heapFaultLock);
  g_heapFailTimes = times;
  g_heapFailSkip = skip;
}

std::size_t HeapBlocksInUse() { return g_heapBlocks.load(); }

}  // namespace plat::test
