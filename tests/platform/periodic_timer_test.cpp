#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = milliseconds(3000)) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(PeriodicTimer, RefusesBadStarts) {
  plat::PeriodicTimer timer;
  EXPECT_FALSE(timer.Start(0, [] {}));
  EXPECT_FALSE(timer.Start(-10, [] {}));
  EXPECT_FALSE(timer.Start(10, {}));
  EXPECT_FALSE(timer.Running());
  ASSERT_TRUE(timer.Start(10, [] {}));
  EXPECT_TRUE(timer.Running());
  EXPECT_FALSE(timer.Start(10, [] {}));  // already running
  EXPECT_FALSE(timer.SetPeriod(0));
  EXPECT_EQ(timer.Period(), 10);
  timer.Stop();
  EXPECT_FALSE(timer.Running());
  timer.Stop();  // a second stop is harmless
}

TEST(PeriodicTimer, TicksNeverEarlyAndStopsForGood) {
  std::vector<Clock::time_point> ticks;
  plat::PeriodicTimer timer;
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Start(20, [&ticks] { ticks.push_back(Clock::now()); }));
  std::this_thread::sleep_for(milliseconds(210));
  timer.Stop();
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  const size_t atStop = ticks.size();
  // Deadlines are start + n * period: tick n never comes before it.
  for (size_t n = 0; n < ticks.size(); ++n) {
    EXPECT_GE(ticks[n] - start, milliseconds(20 * (n + 1))) << n;
  }
  EXPECT_GE(atStop, 5u);
  EXPECT_LE(atStop, static_cast<size_t>(elapsed / 20));
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(ticks.size(), atStop);
}

// A tick that takes most of a period must not push the later ones back: with relative sleeps
// 50 periods of work would last about 50 * (10 + 6) ms.
TEST(PeriodicTimer, SlowTicksDoNotDrift) {
  std::atomic<int> ticks{0};
  plat::PeriodicTimer timer;
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Start(10, [&ticks] {
    std::this_thread::sleep_for(milliseconds(6));
    ++ticks;
  }));
  std::this_thread::sleep_until(start + milliseconds(500));
  timer.Stop();
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  // Every deadline passed was either ticked or counted as skipped.
  const uint64_t accounted = static_cast<uint64_t>(ticks.load()) + timer.MissedTicks();
  EXPECT_GE(accounted, 40u);
  EXPECT_LE(accounted, static_cast<uint64_t>(elapsed / 10 + 1));
}

TEST(PeriodicTimer, OverrunSkipsDeadlinesInsteadOfBursting) {
  std::vector<Clock::time_point> ticks;
  plat::PeriodicTimer timer;
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Start(10, [&ticks] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 2) std::this_thread::sleep_for(milliseconds(55));
  }));
  ASSERT_TRUE(WaitFor([&] { return timer.MissedTicks() >= 5; }));
  std::this_thread::sleep_for(milliseconds(30));
  timer.Stop();
  ASSERT_GE(ticks.size(), 4u);
  // The five deadlines inside the long tick are dropped: tick k after it waits for the
  // (k + 1 + 5)th deadline of the original grid.
  for (size_t k = 2; k < ticks.size(); ++k) {
    EXPECT_GE(ticks[k] - start, milliseconds(10 * (k + 1 + 5))) << k;
  }
}

TEST(PeriodicTimer, PeriodChangeTakesEffect) {
  std::atomic<int> ticks{0};
  plat::PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(100, [&ticks] { ++ticks; }));
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 1; }));
  ASSERT_TRUE(timer.SetPeriod(10));
  EXPECT_EQ(timer.Period(), 10);
  const int before = ticks.load();
  std::this_thread::sleep_for(milliseconds(400));
  // At 100 ms there would be at most 5 more.
  EXPECT_GE(ticks.load() - before, 15);
  timer.Stop();
}

TEST(PeriodicTimer, StopFromInsideATickAndRestart) {
  std::atomic<int> ticks{0};
  plat::PeriodicTimer timer;
  ASSERT_TRUE(timer.Start(5, [&] {
    if (++ticks == 3) timer.Stop();
  }));
  ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 3; }));
  std::this_thread::sleep_for(milliseconds(40));
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_FALSE(timer.Running());

  std::atomic<int> again{0};
  ASSERT_TRUE(timer.Start(5, [&again] { ++again; }));
  EXPECT_TRUE(WaitFor([&] { return again.load() >= 3; }));
  timer.Stop();
}

TEST(PeriodicTimer, DestructionStopsTheThread) {
  std::atomic<int> ticks{0};
  {
    plat::PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(5, [&ticks] { ++ticks; }));
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 2; }));
  }
  const int atEnd = ticks.load();
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(ticks.load(), atEnd);
}

}  // namespace
