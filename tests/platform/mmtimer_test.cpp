/*
 * Checks the Windows multimedia timer calls, from timeSetEvent to timeEndPeriod. A test puts a
 * Ticks on its stack and passes the address as the timer's user value, and Ticks::Proc records
 * into it from the timer's thread. Meanwhile the test thread polls the atomics through Eventually,
 * then compares the counts. Because the timer holds a bare pointer, callbacks must be over before
 * the Ticks goes out of scope.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <mmsystem.h>
#include <plattest.h>
#include <timescale.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scoped_state.h"

namespace {

using namespace std::chrono_literals;

// Waits (generously) until `done` holds.
template <typename Pred>
bool Eventually(Pred done) {
  // At least 1 ms per pass gives a slow machine five seconds or more. The check after the loop
  // catches a condition that came true during the last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

struct Ticks {
  std::atomic<int> count{0};
  std::atomic<int> active{0};
  std::atomic<int> maxActive{0};
  std::atomic<bool> inside{false};
  std::atomic<DWORD_PTR> user{0};
  std::atomic<UINT> id{0};
  // Not atomic: the first callback writes it before raising count, so a test may read it once it
  // has seen count at 1 or more.
  std::thread::id thread;
  std::atomic<bool> otherThread{false};
  int sleepMs = 0;
  bool killSelf = false;
  std::atomic<MMRESULT> killResult{12345};

  static void CALLBACK Proc(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<Ticks*>(user);
    const int now = self->active.fetch_add(1) + 1;
    int seen = self->maxActive.load();
    // Raises maxActive to now unless it is already as high. A failed exchange reloads seen, so a
    // larger value stored by another thread ends the loop. Two overlapping callbacks would leave
    // 2.
    while (now > seen && !self->maxActive.compare_exchange_weak(seen, now)) {
    }
    self->inside = true;
    self->user = user;
    self->id = id;
    // count goes up at the end of a callback, so it is still 0 during the first one, which notes
    // its thread for later ones to compare with.
    if (self->count.load() == 0) {
      self->thread = std::this_thread::get_id();
    } else if (self->thread != std::this_thread::get_id()) {
      self->otherThread = true;
    }
    if (self->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(self->sleepMs));
    if (self->killSelf) self->killResult = timeKillEvent(id);
    self->inside = false;
    self->active.fetch_sub(1);
    // Must stay the last access to self: a test that sees the new count relies on killResult and
    // active being stored already, and the one-shot test may then let its Ticks go.
    self->count.fetch_add(1);
  }
};

// TIME_KILL_SYNCHRONOUS makes timeKillEvent wait for a callback under way, so the Ticks is out of
// use once the kill returns.
constexpr UINT kFlags = TIME_PERIODIC | TIME_KILL_SYNCHRONOUS;

TEST(MultimediaTimer, CapsAndPeriodCount) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  EXPECT_EQ(timeGetDevCaps(&caps, 2), TIMERR_NOCANDO);
  // Periods may already be in force, so the test counts from here. Equal requests add up: two
  // calls with 1 need two timeEndPeriod calls.
  const int before = plat::test::TimerPeriodsInForce();
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(plat::test::TimerPeriodsInForce(), before + 2);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(plat::test::TimerPeriodsInForce(), before);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

TEST(MultimediaTimer, RefusesBadRequests) {
  Ticks ticks;
  const auto user = reinterpret_cast<DWORD_PTR>(&ticks);
  EXPECT_EQ(timeSetEvent(0, 1, &Ticks::Proc, user, kFlags), 0u);
  EXPECT_EQ(timeSetEvent(10, 1, nullptr, user, kFlags), 0u);
  EXPECT_EQ(timeKillEvent(0xFFFFFF), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, PeriodicCallbacksRunOnOneThreadWithoutOverlap) {
  Ticks a, b;
  a.sleepMs = 2;  // longer than the period: later ticks must wait
  const UINT ida = timeSetEvent(1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&a), kFlags);
  const UINT idb = timeSetEvent(1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&b), kFlags);
  ASSERT_NE(ida, 0u);
  ASSERT_NE(idb, 0u);
  EXPECT_NE(ida, idb);
  EXPECT_TRUE(Eventually([&] { return a.count >= 10 && b.count >= 10; }));
  EXPECT_EQ(timeKillEvent(ida), MMSYSERR_NOERROR);
  EXPECT_EQ(timeKillEvent(idb), MMSYSERR_NOERROR);
  EXPECT_EQ(a.maxActive.load(), 1);
  EXPECT_EQ(b.maxActive.load(), 1);
  EXPECT_EQ(a.active.load() + b.active.load(), 0);
  EXPECT_FALSE(a.otherThread);
  EXPECT_EQ(a.thread, b.thread);
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_EQ(a.user.load(), reinterpret_cast<DWORD_PTR>(&a));
  EXPECT_EQ(a.id.load(), ida);
  EXPECT_EQ(timeKillEvent(ida), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, KillWaitsForARunningCallback) {
  Ticks ticks;
  ticks.sleepMs = 30;
  const UINT id = timeSetEvent(1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&ticks), kFlags);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([&] { return ticks.inside.load(); }));
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
  EXPECT_FALSE(ticks.inside);
  const int count = ticks.count;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.count.load(), count);  // none started after the kill
}

TEST(MultimediaTimer, CallbackMayKillItsOwnTimer) {
  Ticks ticks;
  // With kFlags a kill waits for the running callback, but here that callback is the caller, so
  // such a wait would never end.
  ticks.killSelf = true;
  const UINT id = timeSetEvent(1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&ticks), kFlags);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([&] { return ticks.count >= 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.count.load(), 1);
  EXPECT_EQ(ticks.killResult.load(), MMSYSERR_NOERROR);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, OneShotFiresOnce) {
  Ticks ticks;
  const UINT id =
      timeSetEvent(2, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&ticks), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(Eventually([&] { return ticks.count >= 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.count.load(), 1);
}

TEST(MultimediaTimer, PeriodIsNotScaled) {
  const ScopedTimeScale timeScale(1000.0);
  Ticks ticks;
  const auto start = std::chrono::steady_clock::now();
  const UINT id = timeSetEvent(1, 1, &Ticks::Proc, reinterpret_cast<DWORD_PTR>(&ticks), kFlags);
  // The timer's thread may first run well after the call on a busy machine: the count is taken
  // over 50 ms from its first tick, and compared with all the time since the call.
  const bool ticked = Eventually([&] { return ticks.count >= 1; });
  std::this_thread::sleep_for(50ms);
  // Killing before the clock is read keeps the counted ticks within the measured time. If that is
  // 50 ms, up to 52 ticks pass; the cast to whole milliseconds drops a fraction.
  timeKillEvent(id);
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  timeScale.Restore();
  // A scaled period would have ticked a thousand times per millisecond.
  EXPECT_TRUE(ticked) << "the timer never ticked";
  EXPECT_LE(ticks.count.load(), elapsedMs + 2);
}

}  // namespace
