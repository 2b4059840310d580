/*
 * Exercises the threading and clock primitives: an event that releases one waiter per signal, a
 * thread whose join can time out, per-thread slots and a replaceable 32-bit tick count. Where a
 * test depends on another thread being blocked, it sleeps first, since nothing reports that a wait
 * has begun.
 */
#include "platform/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(AutoResetEvent, SignalGivenWhileNobodyWaitsStaysPendingForOneWait) {
  plat::AutoResetEvent e;
  e.Set();
  e.Set();  // not counted: one pending signal at most
  EXPECT_EQ(e.Wait(0), plat::WaitResult::kSignaled);
  EXPECT_EQ(e.Wait(20), plat::WaitResult::kTimedOut);
}

TEST(AutoResetEvent, ReleasesOneWaiterPerSet) {
  plat::AutoResetEvent e;
  std::atomic<int> woken{0};
  std::thread a([&] {
    if (e.Wait(5000) == plat::WaitResult::kSignaled) ++woken;
  });
  std::thread b([&] {
    if (e.Wait(5000) == plat::WaitResult::kSignaled) ++woken;
  });
  plat::SleepMsec(50);
  e.Set();
  // Gives a second waiter, if one were wrongly released too, time to be counted.
  plat::SleepMsec(200);
  EXPECT_EQ(woken.load(), 1);
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(AutoResetEvent, BackToBackSetsReleaseAsManyWaiters) {
  // A condition's broadcast is one Set per waiter; none may be lost between the Sets.
  plat::AutoResetEvent e;
  constexpr int kWaiters = 4;
  std::atomic<int> inside{0}, woken{0};
  std::thread threads[kWaiters];
  for (auto& t : threads) {
    t = std::thread([&] {
      // Counted before the wait, so reaching kWaiters shows only that the threads are about to
      // block.
      ++inside;
      if (e.Wait(5000) == plat::WaitResult::kSignaled) ++woken;
    });
  }
  while (inside < kWaiters) plat::SleepMsec(1);
  plat::SleepMsec(200);  // let every thread reach its wait
  for (int i = 0; i < kWaiters; ++i) e.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_EQ(e.Wait(0), plat::WaitResult::kTimedOut);  // nothing left pending
}

TEST(Thread, JoinIsBoundedAndLeavesTheThreadRunning) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    plat::Thread t;
    ASSERT_TRUE(t.Start([&] {
      while (!release) plat::SleepMsec(5);
      finished = true;
    }));
    // The thread is still looping when t goes out of scope. Its destructor must neither end it nor
    // wait for it: release is set only afterwards, so waiting would hang. Both flags live outside
    // the block because the thread outlasts t.
    EXPECT_FALSE(t.Join(50));
  }
  release = true;
  for (int i = 0; i < 400 && !finished; ++i) plat::SleepMsec(5);
  EXPECT_TRUE(finished);
}

TEST(Thread, JoinReturnsTrueForAFinishedThreadAndReportsItsId) {
  plat::Thread t;
  std::atomic<uint32_t> seen{0};
  ASSERT_TRUE(t.Start([&] { seen = plat::CurrentThreadId(); }));
  EXPECT_TRUE(t.Join(5000));
  EXPECT_NE(seen.load(), 0u);
  EXPECT_EQ(t.Id(), seen.load());
  EXPECT_NE(seen.load(), plat::CurrentThreadId());
}

TEST(ThreadLocalSlot, EachThreadSeesItsOwnValue) {
  plat::ThreadLocalSlot slot;
  int mine = 1, theirs = 2;
  slot.Set(&mine);
  // Starts non-null, so the nullptr expected below must have come from the other thread's slot.
  void* seenThere = &mine;
  std::thread t([&] {
    seenThere = slot.Get();
    slot.Set(&theirs);
  });
  t.join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(slot.Get(), &mine);
}

uint32_t g_fakeTick = 0;
uint32_t FakeTick() {
  return g_fakeTick;
}

TEST(Tick, SourceCanBeReplacedForTests) {
  g_fakeTick = 0xFFFFFFF0u;
  plat::SetTickSourceForTest(FakeTick);
  EXPECT_EQ(plat::TickCount32(), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 exceeds 32 bits and leaves 0x10.
  g_fakeTick += 0x20;  // wraps
  EXPECT_EQ(plat::TickCount32(), 0x10u);
  plat::SetTickSourceForTest(nullptr);
  uint32_t a = plat::TickCount32();
  plat::SleepMsec(30);
  uint32_t b = plat::TickCount32();
  // Unsigned subtraction gives the right distance even if the count wraps between the readings; 25
  // instead of 30 allows for a coarse tick.
  EXPECT_GE(static_cast<uint32_t>(b - a), 25u);
}

}  // namespace
