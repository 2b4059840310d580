/*
 * Tests the recursive mutex, the condition variable, the read-write lock and the atomic helpers,
 * in part with real threads. Where another thread has to be blocked first, the test polls a
 * counter such as GetWaiters or GetWaitingWriters through WaitUntil instead of trusting a sleep.
 * The time limits lie far from the waits they tell apart, for example 2.5 s against a 5 s timeout,
 * so a slow machine does not upset them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OSAtomic.h"
#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/OSReadWriteLock.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes of the system time, and the result is cut to whole
// milliseconds.
int64_t MsecSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The owner's own TryLock succeeds by recursion, so only a second thread can tell whether the
// mutex is free. That thread gives the lock back before the join, which leaves the mutex as it
// was.
bool TryLockFromOtherThread(OSMutex* m) {
  bool got = false;
  std::thread([&] {
    got = m->TryLock();
    if (got) m->Unlock();
  }).join();
  return got;
}

// Polls until pred holds or about 5 s pass.
template <class Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    plat::SleepMsec(5);
  }
  // One more look after the last sleep, for a change that came during it.
  return pred();
}

TEST(OSMutexTest, RecursionNeedsAsManyUnlocks) {
  OSMutex m;
  m.Lock();
  m.Lock();
  EXPECT_TRUE(m.TryLock());  // recursive TryLock by the owner
  EXPECT_EQ(m.GetCount(), 3u);
  EXPECT_EQ(m.GetOwner(), plat::CurrentThreadId());

  m.Unlock();
  m.Unlock();
  // Two of the three levels are gone, and the one left still keeps other threads out.
  EXPECT_FALSE(TryLockFromOtherThread(&m));
  m.Unlock();
  EXPECT_EQ(m.GetOwner(), 0u);
  EXPECT_TRUE(TryLockFromOtherThread(&m));
}

TEST(OSMutexTest, UnlockByNonOwnerHasNoEffect) {
  OSMutex m;
  m.Lock();
  std::thread([&] {
    m.Unlock();
    // Had the foreign Unlock released the mutex, this TryLock would get it.
    EXPECT_FALSE(m.TryLock());
  }).join();
  EXPECT_EQ(m.GetOwner(), plat::CurrentThreadId());
  EXPECT_EQ(m.GetCount(), 1u);
  m.Unlock();
}

TEST(OSMutexTest, ExcludesOtherThreads) {
  OSMutex m;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        OSMutexLocker locker(&m);
        // The nested locker only adds a level; the mutex is free again when the outer one is
        // destroyed. counter is a plain int, so a gap in the exclusion would show up as a total
        // below 4 * 20000.
        OSMutexLocker nested(&m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(m.GetOwner(), 0u);
}

TEST(OSMutexTest, LockerWithNullMutexDoesNothing) {
  OSMutexLocker locker(nullptr);
  locker.Unlock();
  locker.Lock();
}

TEST(OSCondTest, SignalBeforeWaitStaysPending) {
  OSMutex m;
  OSCond c;
  // Nobody waits yet. OSCond remembers the signal, unlike std::condition_variable, which drops a
  // notify without waiters, so the Wait below ends long before its 5000 ms.
  c.Signal();
  OSMutexLocker locker(&m);
  auto start = Clock::now();
  c.Wait(&m, 5000);
  EXPECT_LT(MsecSince(start), 2500);
  EXPECT_EQ(m.GetOwner(), plat::CurrentThreadId());
  EXPECT_EQ(c.GetWaiters(), 0u);
}

TEST(OSCondTest, TimedWaitReleasesAndRetakesTheMutex) {
  OSMutex m;
  OSCond c;
  std::atomic<bool> otherGotIt{false};
  OSMutexLocker locker(&m);
  std::thread other([&] {
    WaitUntil([&] { return c.GetWaiters() == 1; });
    OSMutexLocker l(&m);  // possible only while the waiter has released it
    otherGotIt = true;
  });
  auto start = Clock::now();
  // Nothing signals here, so the wait runs out. The check below asks for 250 rather than 300 ms to
  // leave room for timer slack.
  c.Wait(&m, 300);
  EXPECT_GE(MsecSince(start), 250);
  EXPECT_EQ(m.GetOwner(), plat::CurrentThreadId());
  // The other thread may still be blocked on the mutex, so joining it with the lock held could
  // deadlock.
  locker.Unlock();
  other.join();
  EXPECT_TRUE(otherGotIt);
  locker.Lock();
}

TEST(OSCondTest, BroadcastWakesEveryWaiter) {
  OSMutex m;
  OSCond c;
  constexpr int kWaiters = 4;
  std::atomic<int> woken{0};
  std::atomic<int64_t> longest{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.emplace_back([&] {
      OSMutexLocker l(&m);
      auto start = Clock::now();
      c.Wait(&m, 20000);
      int64_t took = MsecSince(start);
      // The comparison and the store are two steps, but Wait returns with the mutex held again, so
      // the waiters pass here one at a time.
      if (took > longest) longest = took;
      ++woken;
    });
  // Broadcasting before all four are counted as waiters could miss the late ones.
  EXPECT_TRUE(WaitUntil([&] { return c.GetWaiters() == kWaiters; }));
  {
    OSMutexLocker l(&m);
    c.Broadcast();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken, kWaiters);
  // A waiter left behind would have sat out its whole 20 s limit.
  EXPECT_LT(longest, 10000);
}

TEST(OSReadWriteLockTest, TryVariantsTable) {
  // The state reads -1 under a writer, 0 when free, and otherwise the number of readers. A try
  // that cannot succeed returns 16, and the one Unlock serves both kinds of holder, once for each
  // hold.
  OSReadWriteLock lock;
  EXPECT_EQ(lock.TryLockExclusive(), 0);
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_EQ(lock.TryLockShared(), 16);
  EXPECT_EQ(lock.TryLockExclusive(), 16);
  lock.Unlock();
  EXPECT_EQ(lock.GetState(), 0);

  EXPECT_EQ(lock.TryLockShared(), 0);
  EXPECT_EQ(lock.TryLockShared(), 0);  // readers share
  EXPECT_EQ(lock.GetState(), 2);
  EXPECT_EQ(lock.GetActiveReaders(), 2);
  EXPECT_EQ(lock.TryLockExclusive(), 16);
  lock.Unlock();
  lock.Unlock();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(OSReadWriteLockTest, WaitingWriterGoesBeforeNewReaders) {
  OSReadWriteLock lock;
  std::mutex orderLock;
  std::vector<char> order;
  auto note = [&](char c) {
    std::lock_guard<std::mutex> g(orderLock);
    order.push_back(c);
  };

  lock.LockShared();  // the first reader holds it
  std::thread writer([&] {
    lock.LockExclusive();
    note('W');
    plat::SleepMsec(50);
    lock.Unlock();
  });
  EXPECT_TRUE(WaitUntil([&] { return lock.GetWaitingWriters() == 1; }));

  // With a writer waiting, a new reader may not join the first one.
  EXPECT_EQ(lock.TryLockShared(), 16);
  std::thread reader([&] {
    lock.LockShared();
    note('R');
    lock.Unlock();
  });
  EXPECT_TRUE(WaitUntil([&] { return lock.GetWaitingReaders() == 1; }));
  // Gives either thread time to slip in wrongly. The first reader still holds the lock, so the
  // order must be empty.
  plat::SleepMsec(50);
  {
    std::lock_guard<std::mutex> g(orderLock);
    EXPECT_TRUE(order.empty());
  }

  // Frees the lock for the writer, and the writer's own Unlock then lets the queued reader in,
  // which gives W before R.
  lock.Unlock();
  writer.join();
  reader.join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], 'W');
  EXPECT_EQ(order[1], 'R');
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(OSReadWriteLockTest, WriterReleaseLetsAllWaitingReadersIn) {
  OSReadWriteLock lock;
  lock.LockExclusive();
  constexpr int kReaders = 3;
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::atomic<bool> leave{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      lock.LockShared();
      int now = ++inside;
      if (now > peak) peak = now;
      // Each reader stays inside until leave is set, so peak can reach 3 only if all three hold
      // the lock together. Readers let in one at a time would keep it at 1.
      WaitUntil([&] { return leave.load(); });
      --inside;
      lock.Unlock();
    });
  EXPECT_TRUE(WaitUntil([&] { return lock.GetWaitingReaders() == kReaders; }));
  lock.Unlock();
  EXPECT_TRUE(WaitUntil([&] { return peak.load() == kReaders; }));
  leave = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(OSAtomicTest, ReturnValues) {
  uint32_t w = 10;
  // AtomicAdd returns the new value, while AtomicOr below returns the old one: 0x10, although w is
  // by then 0x80000011.
  EXPECT_EQ(AtomicAdd(&w, 5), 15u);
  EXPECT_EQ(AtomicAdd(&w, -15), 0u);
  EXPECT_EQ(AtomicAdd(&w, -1), 0xFFFFFFFFu);  // wraps as unsigned
  w = 0x10;
  EXPECT_EQ(AtomicOr(&w, 0x80000001u), 0x10u);
  EXPECT_EQ(w, 0x80000011u);
  // The expected value comes first and the new one second. On a mismatch w keeps its value.
  EXPECT_FALSE(AtomicCompareStore(0x80000000u, 0, &w));
  EXPECT_EQ(w, 0x80000011u);
  EXPECT_TRUE(AtomicCompareStore(0x80000011u, 7, &w));
  EXPECT_EQ(w, 7u);
}

TEST(OSAtomicTest, ConcurrentAddsAndOrsLoseNothing) {
  uint32_t counter = 0;
  uint32_t bits = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50000; ++i) AtomicAdd(&counter, 1);
      // Each thread sets a bit of its own, 1, 2, 4 or 8, so a lost update would leave a gap in
      // 0xF.
      AtomicOr(&bits, 1u << t);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 200000u);
  EXPECT_EQ(bits, 0xFu);
}

}  // namespace
