/*
 * Runs CDxMTimer on the platform's test layer, which counts timer calls, tells how many timer
 * periods are in force and can make a chosen call fail. Ticks arrive while the test thread waits,
 * so the callbacks only raise atomic counters and the tests poll those with Eventually. That ticks
 * have ended is shown by reading a counter, sleeping for several periods and reading it again. The
 * fixture resets the call records before and after each test, so that counts start from zero.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "midi/DxMTimer.h"
#include "midi_fixture.h"

namespace {

using namespace midi_test;

struct TimerFixture : ::testing::Test {
  void SetUp() override {
    plat::test::ResetCalls();
    // The baseline for Periods(): a period already in force before the test is subtracted and does
    // not count against the timer.
    periodsBefore = plat::test::TimerPeriodsInForce();
  }
  void TearDown() override { plat::test::ResetCalls(); }
  int Periods() const { return plat::test::TimerPeriodsInForce() - periodsBefore; }
  int periodsBefore = 0;
};

struct Context {
  std::atomic<int> ticks{0};
  std::atomic<bool> wrongUser{false};
};

// The user value carries a Context pointer through the timer as an integer, so the Context has to
// live as long as ticks can come.
void CALLBACK CountTicks(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  static_cast<Context*>(reinterpret_cast<void*>(user))->ticks++;
}

std::atomic<int> g_nullContextTicks{0};
void CALLBACK ExpectNullContext(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  if (user == 0) g_nullContextTicks++;
}

struct CountingTimer : CDxMTimer {
  void OnTick() override { ticks++; }
  std::atomic<int> ticks{0};
};

TEST_F(TimerFixture, ConstructedStoppedWithTheFinestPeriod) {
  CDxMTimer timer;
  EXPECT_EQ(timer.m_timerId, 0u);
  EXPECT_EQ(timer.m_caps.wPeriodMin, 1u);
  EXPECT_EQ(CallCount(Call::kTimeGetDevCaps), 1u);
}

// When the capabilities cannot be read, the constructor falls back to a minimum period of 1 ms,
// and the timer must still tick with it.
TEST_F(TimerFixture, CapsFailureMeansOneMillisecond) {
  plat::test::FailCall(Call::kTimeGetDevCaps, TIMERR_NOCANDO);
  CDxMTimer timer;
  EXPECT_EQ(timer.m_caps.wPeriodMin, 1u);
  Context context;
  ASSERT_NE(timer.Start(1, &CountTicks, reinterpret_cast<DWORD_PTR>(&context)), 0u);
  EXPECT_TRUE(Eventually([&] { return context.ticks >= 3; }));
}

TEST_F(TimerFixture, CallbackGetsTheContextAndStopEndsEverything) {
  Context context;
  CDxMTimer timer;
  const UINT id = timer.Start(1, &CountTicks, reinterpret_cast<DWORD_PTR>(&context));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(timer.m_timerId, id);
  EXPECT_EQ(Periods(), 1);
  EXPECT_TRUE(Eventually([&] { return context.ticks >= 5; }));
  EXPECT_EQ(timer.Stop(), 1);
  EXPECT_EQ(timer.m_timerId, 0u);
  EXPECT_EQ(Periods(), 0);
  // Read after Stop has returned. The 10 ms that follow would hold about ten more ticks of the 1
  // ms timer if it were still running.
  const int ticks = context.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(context.ticks.load(), ticks);
}

TEST_F(TimerFixture, NullContextIsPassedOnUnchanged) {
  CDxMTimer timer;
  g_nullContextTicks = 0;
  ASSERT_NE(timer.Start(1, &ExpectNullContext, 0), 0u);
  EXPECT_TRUE(Eventually([&] { return g_nullContextTicks >= 3; }));
}

TEST_F(TimerFixture, RestartLeavesExactlyOnePeriodInForce) {
  // Declared before the timer and so destroyed after it: the second timer event still runs when
  // the test ends, and the destructor ends it first.
  Context first, second;
  CDxMTimer timer;
  const UINT a = timer.Start(1, &CountTicks, reinterpret_cast<DWORD_PTR>(&first));
  const UINT b = timer.Start(2, &CountTicks, reinterpret_cast<DWORD_PTR>(&second));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(Periods(), 1);
  // The second Start ends the first event and its period itself; without that, Periods() would be
  // 2 here.
  EXPECT_EQ(CallCount(Call::kTimeKillEvent), 1u);
  EXPECT_EQ(CallCount(Call::kTimeEndPeriod), 1u);
  const int firstTicks = first.ticks;
  EXPECT_TRUE(Eventually([&] { return second.ticks >= 3; }));
  EXPECT_EQ(first.ticks.load(), firstTicks);
}

TEST_F(TimerFixture, StopOnAStoppedTimerCallsNothing) {
  CDxMTimer timer;
  EXPECT_EQ(timer.Stop(), 1);
  EXPECT_EQ(CallCount(Call::kTimeKillEvent), 0u);
  EXPECT_EQ(CallCount(Call::kTimeEndPeriod), 0u);
}

// Start is refused in two ways, by a delay of 0 and by a failing timeSetEvent. Neither may leave a
// period in force or an id that a later Stop would try to kill.
TEST_F(TimerFixture, RefusedTimerLeavesNoPeriod) {
  CDxMTimer timer;
  Context context;
  EXPECT_EQ(timer.Start(0, &CountTicks, reinterpret_cast<DWORD_PTR>(&context)), 0u);
  EXPECT_EQ(timer.m_timerId, 0u);
  EXPECT_EQ(Periods(), 0);
  plat::test::FailCall(Call::kTimeSetEvent, TIMERR_NOCANDO);
  EXPECT_EQ(timer.Start(1, &CountTicks, reinterpret_cast<DWORD_PTR>(&context)), 0u);
  EXPECT_EQ(Periods(), 0);
  EXPECT_EQ(timer.Stop(), 1);
  EXPECT_EQ(CallCount(Call::kTimeKillEvent), 0u);
}

TEST_F(TimerFixture, WithoutCallbackTicksReachOnTick) {
  CountingTimer timer;
  ASSERT_NE(timer.Start(1, nullptr, 12345), 0u);
  EXPECT_TRUE(Eventually([&] { return timer.ticks >= 3; }));
  // Stopped by hand, because ticks is a member of the derived class and is gone before the base
  // destructor runs.
  timer.Stop();
  CDxMTimer plain;  // its OnTick does nothing, and the ticks do no harm
  ASSERT_NE(plain.Start(1, nullptr, 0), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(plain.Stop(), 1);
}

TEST_F(TimerFixture, DestroyingARunningTimerEndsTicksAndPeriod) {
  Context context;
  {
    CDxMTimer timer;
    ASSERT_NE(timer.Start(1, &CountTicks, reinterpret_cast<DWORD_PTR>(&context)), 0u);
    ASSERT_TRUE(Eventually([&] { return context.ticks >= 2; }));
  }
  EXPECT_EQ(Periods(), 0);
  const int ticks = context.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(context.ticks.load(), ticks);
}

}  // namespace
