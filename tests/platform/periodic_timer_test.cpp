#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = milliseconds(10000)) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// One tick as the timer's clock (CLOCK_MONOTONIC, steady_clock here) saw it, with the deadlines
// the timer had skipped before it.
struct TickRecord {
  Clock::time_point begin;
  Clock::time_point end;
  uint64_t skippedBefore = 0;
};

// Records every tick of one timer; each tick works for workMs first.
class TickRecorder {
 public:
  explicit TickRecorder(plat::PeriodicTimer* timer, int workMs = 0) : timer_(timer), workMs_(workMs) {}
  std::function<void()> Tick() {
    return [this] {
      TickRecord r;
      r.begin = Clock::now();
      r.skippedBefore = timer_->MissedTicks();
      if (workMs_ > 0) std::this_thread::sleep_for(milliseconds(workMs_));
      r.end = Clock::now();
      std::lock_guard<std::mutex> g(lock_);
      ticks_.push_back(r);
    };
  }
  std::vector<TickRecord> Ticks() {
    std::lock_guard<std::mutex> g(lock_);
    return ticks_;
  }
  size_t Count() { return Ticks().size(); }

 private:
  plat::PeriodicTimer* timer_;
  int workMs_;
  std::mutex lock_;
  std::vector<TickRecord> ticks_;
};

// Deadlines lie on a grid of periods, and a tick that ends late skips the deadlines it overran
// but never the next one after its end. So the deadlines from the first recorded tick to tick i
// (ticked or skipped) cover at least the time from the first tick's start to the end of tick
// i - 1: a timer that fell behind the grid (relative sleeps, a period it does not keep) has
// fewer. Both sides are read on the timer's clock, so load on the machine cannot break this.
void ExpectTicksKeepUpWithTheGrid(const std::vector<TickRecord>& ticks, int periodMs) {
  for (size_t i = 1; i < ticks.size(); ++i) {
    const uint64_t deadlines = i + (ticks[i].skippedBefore - ticks[0].skippedBefore);
    EXPECT_GT(milliseconds(periodMs) * deadlines, ticks[i - 1].end - ticks[0].begin) << "tick " << i;
  }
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
  plat::PeriodicTimer timer;
  TickRecorder recorder(&timer);
  const auto start = Clock::now();
  ASSERT_TRUE(timer.Start(20, recorder.Tick()));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 5; }));
  timer.Stop();
  const auto elapsed = Clock::now() - start;
  const std::vector<TickRecord> ticks = recorder.Ticks();
  // Deadlines are start + n * period: tick n never comes before it.
  for (size_t n = 0; n < ticks.size(); ++n) {
    EXPECT_GE(ticks[n].begin - start, milliseconds(20 * (n + 1))) << n;
  }
  EXPECT_LE(milliseconds(20) * ticks.size(), elapsed);
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(recorder.Count(), ticks.size());
}

// A tick that takes most of a period must not push the later ones back: with relative sleeps
// every tick would start 10 + 6 ms after the one before.
TEST(PeriodicTimer, SlowTicksDoNotDrift) {
  plat::PeriodicTimer timer;
  TickRecorder recorder(&timer, /*workMs=*/6);
  ASSERT_TRUE(timer.Start(10, recorder.Tick()));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 30; }));
  timer.Stop();
  ExpectTicksKeepUpWithTheGrid(recorder.Ticks(), 10);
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
  plat::PeriodicTimer timer;
  TickRecorder recorder(&timer);
  ASSERT_TRUE(timer.Start(100, recorder.Tick()));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 1; }));
  ASSERT_TRUE(timer.SetPeriod(10));
  const auto changed = Clock::now();
  EXPECT_EQ(timer.Period(), 10);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 20; }));
  timer.Stop();
  // From the second tick that starts after the change, every deadline is on the new grid (the
  // first may still end a sleep of the old period). At 100 ms the ticks would fall behind it.
  std::vector<TickRecord> ticks = recorder.Ticks();
  auto after =
      std::find_if(ticks.begin(), ticks.end(), [&](const TickRecord& r) { return r.begin > changed; });
  ASSERT_GE(std::distance(after, ticks.end()), 10);
  ExpectTicksKeepUpWithTheGrid(std::vector<TickRecord>(after + 1, ticks.end()), 10);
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
