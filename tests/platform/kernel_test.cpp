/*
 * Checks the Win32 kernel calls the program relies on: events and waits, sleeping and tick counts
 * under a time scale, handles, the per-thread last error, the process heap and thread ids. Events
 * are mostly probed with a zero timeout, which reads the state without blocking but also consumes
 * an auto-reset signal, so the order of the waits matters. The time scale and the heap failures
 * are process-wide settings, held by scoped objects for the rest of a test.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <plattest.h>
#include <timescale.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "scoped_state.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Event, SignalBeforeWaitStaysPending) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // Auto-reset: the wait consumed the signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, SeveralSignalsCountOnce) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, InitialStateAndManualReset) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // A manual-reset event stays signalled after a successful wait, so the second wait succeeds too,
  // until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
}

TEST(Event, WakesWaiterOnAnotherThread) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // WAIT_OBJECT_0 is 0, so the result starts at another value to show that the wait really wrote
  // it.
  std::atomic<DWORD> result{12345};
  std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
  // Gives the waiter time to block first. Should it be late, the signal stays pending and the test
  // still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, TimeOutWaitsAtLeastTheTime) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a busy machine may wake the thread later.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  CloseHandle(event);
}

TEST(TimeScale, DividesWaitsAndSleeps) {
  const ScopedTimeScale timeScale(1000.0);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const auto start = Clock::now();
  // 60 s and 30 s of program time take 60 ms and 30 ms here.
  EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_TIMEOUT);
  Sleep(30000);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(90));
  // A loose limit for slow machines, yet far below the 90 s that unscaled waits would take.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  CloseHandle(event);
}

TEST(TimeScale, TickCountFollowsScaledTime) {
  const ScopedTimeScale timeScale(100.0);
  const DWORD before = GetTickCount();
  Sleep(2000);  // 20 ms of real time
  // Unsigned subtraction gives the right difference even if the tick count wraps around in
  // between.
  const DWORD elapsed = GetTickCount() - before;
  EXPECT_GE(elapsed, 2000u);
  // At a scale of 100 this limit is one second of real time.
  EXPECT_LT(elapsed, 100000u);
}

TEST(TimeScale, FactorBelowOneMeansRealTime) {
  const ScopedTimeScale timeScale(0.25);
  EXPECT_EQ(plat::GetTimeScale(), 1.0);
}

TEST(Handle, CloseTwiceFailsWithInvalidHandle) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // Clears the last error, so that the code checked below must come from the second close.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(event));
  int notAHandle = 0;
  EXPECT_FALSE(CloseHandle(&notAHandle));
  EXPECT_FALSE(CloseHandle(GetProcessHeap()));
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that the 0 expected below must have been read in the new thread, which begins
  // with no error.
  DWORD other = 1;
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_INVALID_HANDLE);
  }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  // Starting and joining a thread may itself set this thread's last error on Windows, but never
  // to what the other thread set.
  EXPECT_NE(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Heap, ZeroMemoryAndFaults) {
  HANDLE heap = GetProcessHeap();
  // Blocks are counted relative to this value, because other code may already hold some.
  const std::size_t before = plat::test::HeapBlocksInUse();
  auto* bytes = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 8192));
  ASSERT_NE(bytes, nullptr);
  unsigned char zeros[8192] = {};
  EXPECT_EQ(std::memcmp(bytes, zeros, sizeof zeros), 0);
  EXPECT_EQ(plat::test::HeapBlocksInUse(), before + 1);
  EXPECT_TRUE(HeapFree(heap, 0, bytes));
  EXPECT_EQ(plat::test::HeapBlocksInUse(), before);

  // Lets one allocation succeed and then fails one, after which the heap works again: first and
  // third succeed, second is null.
  const ScopedHeapFailures failures(1, 1);
  void* first = HeapAlloc(heap, 0, 16);
  void* second = HeapAlloc(heap, 0, 16);
  void* third = HeapAlloc(heap, 0, 16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  HeapFree(heap, 0, first);
  HeapFree(heap, 0, third);
  EXPECT_EQ(HeapAlloc(nullptr, 0, 16), nullptr);
}

TEST(Thread, IdsDifferBetweenThreads) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, GetCurrentThreadId());
  // Starts equal to this thread's id, so the test fails if the other thread never writes its own.
  DWORD other = mine;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_NE(mine, 0u);
}

}  // namespace
