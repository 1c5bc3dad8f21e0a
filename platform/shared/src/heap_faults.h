// The process heap's counters and planned failures, which tests ask for (plattest.h), kept alike
// by both hosts' HeapAlloc and HeapFree.
#pragma once

namespace plat::detail {

// Whether this allocation is one that a test planned to fail (FailHeapAlloc); counts it.
bool HeapShouldFail();
// A block handed out, and one taken back.
void HeapBlockAllocated();
void HeapBlockFreed();

}  // namespace plat::detail
