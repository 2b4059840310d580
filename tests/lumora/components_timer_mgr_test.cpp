#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "components/MMTimerMgr.h"
#include "components/MediaComponent.h"
#include "player_log_capture.h"

namespace {

using std::chrono::milliseconds;

// How many ticks of periodMs fit at most into the time since start (plus one for the edge).
int MostTicksSince(std::chrono::steady_clock::time_point start, int periodMs) {
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<int>(elapsed.count() / periodMs) + 1;
}

template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Shared record of which component ticked, in order.
struct TickLog {
  void Add(int id) {
    std::lock_guard<std::mutex> g(lock);
    ids.push_back(id);
  }
  std::vector<int> Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return ids;
  }
  std::mutex lock;
  std::vector<int> ids;
};

class TickCounter : public CMediaComponent {
 public:
  TickCounter(int id = 0, TickLog* log = nullptr) : id_(id), log_(log) {}
  void Tick() override {
    ++ticks;
    if (log_ != nullptr) log_->Add(id_);
  }
  std::atomic<int> ticks{0};

 private:
  int id_;
  TickLog* log_;
};

class MMTimerMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { MMTimerMgr::SetTimerThreadSwitch(0); }
  void TearDown() override {
    MMTimerMgr::DestroyAll();
    MMTimerMgr::SetTimerThreadSwitch(0);
  }
  PlayerLogCapture log;
};

TEST_F(MMTimerMgrTest, TicksRegisteredComponentsInRegistrationOrder) {
  TickLog order;
  TickCounter a(1, &order), b(2, &order), c(3, &order);
  auto manager = MMTimerMgr::Get(0, 10);
  ASSERT_NE(manager, nullptr);
  manager->Register(&a);
  manager->Register(&b);
  manager->Register(&a);  // already there
  manager->Register(&c);
  ASSERT_TRUE(WaitFor([&] { return c.ticks.load() >= 20; }));
  const std::vector<int> ids = order.Snapshot();
  ASSERT_GE(ids.size(), 60u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int>(i % 3) + 1) << i;
  manager->Unregister(&a);
  manager->Unregister(&b);
  manager->Unregister(&c);
}

TEST_F(MMTimerMgrTest, TicksAtAboutThePeriod) {
  TickCounter a;
  const auto start = std::chrono::steady_clock::now();
  auto manager = MMTimerMgr::Get(0, 10);
  manager->Register(&a);
  std::this_thread::sleep_for(milliseconds(500));
  manager->Unregister(&a);
  // Never more than one tick per period; a loaded machine may deliver fewer.
  EXPECT_LE(a.ticks.load(), MostTicksSince(start, 10));
  EXPECT_GE(a.ticks.load(), 20);
}

TEST_F(MMTimerMgrTest, UnregisterStopsTicks) {
  TickCounter a, b;
  auto manager = MMTimerMgr::Get(0, 10);
  manager->Register(&a);
  manager->Register(&b);
  ASSERT_TRUE(WaitFor([&] { return a.ticks.load() >= 3; }));
  manager->Unregister(&a);
  const int atUnregister = a.ticks.load();
  const int bBefore = b.ticks.load();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(a.ticks.load(), atUnregister);
  EXPECT_GT(b.ticks.load(), bBefore);
  manager->Unregister(&b);
  manager->Unregister(&b);  // not there any more
}

TEST_F(MMTimerMgrTest, SlotsAreMadeOnceAndLogged) {
  auto receivers = MMTimerMgr::Get(0, 10);
  auto audio = MMTimerMgr::Get(1, 50);
  ASSERT_NE(receivers, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_NE(receivers, audio);
  EXPECT_EQ(MMTimerMgr::Get(0, 10), receivers);
  EXPECT_EQ(MMTimerMgr::Get(1, 50), audio);
  EXPECT_EQ(audio->Period(), 50);
  EXPECT_EQ(MMTimerMgr::Get(2, 10), nullptr);
  EXPECT_EQ(MMTimerMgr::Get(-1, 10), nullptr);
  EXPECT_EQ(log.Count("Create MMTimerMgr, index = 0"), 1);
  EXPECT_EQ(log.Count("Create MMTimerMgr, index = 1"), 1);
  EXPECT_EQ(log.LevelOf("Create MMTimerMgr, index = 0"), 2);
  EXPECT_EQ(log.Count("Start MM Timer failed!"), 0);

  // After DestroyAll the slots are made anew.
  MMTimerMgr::DestroyAll();
  ASSERT_NE(MMTimerMgr::Get(0, 10), nullptr);
  EXPECT_EQ(log.Count("Create MMTimerMgr, index = 0"), 2);
}

TEST_F(MMTimerMgrTest, SecondGetChangesThePeriod) {
  TickCounter a;
  auto manager = MMTimerMgr::Get(0, 10);
  EXPECT_EQ(manager->Period(), 10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MMTimerMgr::Get(0, 20), manager);
  EXPECT_EQ(manager->Period(), 20);
  manager->Register(&a);
  std::this_thread::sleep_for(milliseconds(400));
  manager->Unregister(&a);
  // At 10 ms this would be about 40.
  EXPECT_LE(a.ticks.load(), MostTicksSince(start, 20));
  EXPECT_GE(a.ticks.load(), 5);
  EXPECT_EQ(log.Count("Create MMTimerMgr, index = 0"), 1);
}

TEST_F(MMTimerMgrTest, TimerThatCannotBeMadeIsLoggedAndGivesNoTicks) {
  TickCounter a;
  auto manager = MMTimerMgr::Get(0, 0);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(log.Count("Start MM Timer failed!"), 1);
  EXPECT_EQ(log.LevelOf("Start MM Timer failed!"), 5);
  manager->Register(&a);
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(a.ticks.load(), 0);

  // A valid period later brings the ticks.
  EXPECT_EQ(MMTimerMgr::Get(0, 10), manager);
  EXPECT_TRUE(WaitFor([&] { return a.ticks.load() >= 3; }));
  // Re-timing to an invalid period kills the timer and logs again.
  EXPECT_EQ(MMTimerMgr::Get(0, -5), manager);
  EXPECT_EQ(log.Count("Start MM Timer failed!"), 2);
  const int ticks = a.ticks.load();
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(a.ticks.load(), ticks);
  manager->Unregister(&a);
}

TEST_F(MMTimerMgrTest, TimerThreadSwitchMakesThreadManagersAndKeepsTheOldOnesTicking) {
  TickCounter onTimer, onThread;
  auto timerManager = MMTimerMgr::Get(0, 50);
  timerManager->Register(&onTimer);

  MMTimerMgr::SetTimerThreadSwitch(1);
  EXPECT_EQ(MMTimerMgr::TimerThreadSwitch(), 1);
  const auto made = std::chrono::steady_clock::now();
  auto threadManager = MMTimerMgr::Get(0, 50);
  ASSERT_NE(threadManager, nullptr);
  EXPECT_NE(threadManager, timerManager);
  EXPECT_EQ(log.Count("Create MMTimerMgr, index = 0"), 2);
  threadManager->Register(&onThread);
  // Setting the switch again does not empty the slots a second time.
  MMTimerMgr::SetTimerThreadSwitch(1);
  EXPECT_EQ(MMTimerMgr::Get(0, 50), threadManager);
  // The period of a thread manager is not used and not changed.
  EXPECT_EQ(MMTimerMgr::Get(0, 20), threadManager);
  EXPECT_EQ(threadManager->Period(), 50);

  // The thread waits a second before its first tick.
  std::this_thread::sleep_until(made + milliseconds(700));
  EXPECT_EQ(onThread.ticks.load(), 0);
  const int timerTicks = onTimer.ticks.load();
  EXPECT_GE(timerTicks, 5);  // the old manager still serves its component

  ASSERT_TRUE(WaitFor([&] { return onThread.ticks.load() > 0; }));
  const int start = onThread.ticks.load();
  std::this_thread::sleep_for(milliseconds(500));
  // Every 10 ms, not every 50 ms (which would give at most 11).
  EXPECT_GE(onThread.ticks.load() - start, 15);
  EXPECT_GT(onTimer.ticks.load(), timerTicks);

  // DestroyAll ends both, the one no longer in a slot too.
  MMTimerMgr::DestroyAll();
  const int afterTimer = onTimer.ticks.load();
  const int afterThread = onThread.ticks.load();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(onTimer.ticks.load(), afterTimer);
  EXPECT_EQ(onThread.ticks.load(), afterThread);
}

TEST_F(MMTimerMgrTest, DestroyAllEndsAThreadManagerStillInItsFirstDelay) {
  MMTimerMgr::SetTimerThreadSwitch(1);
  TickCounter a;
  MMTimerMgr::Get(1, 50)->Register(&a);
  MMTimerMgr::DestroyAll();
  EXPECT_EQ(a.ticks.load(), 0);
}

// Sleeps inside its tick so the test can act while a tick runs.
class SlowTicker : public CMediaComponent {
 public:
  void Tick() override {
    inTick = true;
    std::this_thread::sleep_for(milliseconds(100));
    ++ticks;
    inTick = false;
  }
  std::atomic<bool> inTick{false};
  std::atomic<int> ticks{0};
};

TEST_F(MMTimerMgrTest, RegisterWaitsForARunningTick) {
  SlowTicker slow;
  TickCounter late;
  auto manager = MMTimerMgr::Get(0, 10);
  manager->Register(&slow);
  ASSERT_TRUE(WaitFor([&] { return slow.inTick.load(); }));
  const int ticksBefore = slow.ticks.load();
  manager->Register(&late);
  EXPECT_GT(slow.ticks.load(), ticksBefore);
  manager->Unregister(&slow);
  EXPECT_FALSE(slow.inTick.load());
  manager->Unregister(&late);
}

// Leaves its manager from inside its own tick.
class OneShot : public CMediaComponent {
 public:
  void Tick() override {
    ++ticks;
    MMTimerMgr::Get(0, 10)->Unregister(this);
  }
  std::atomic<int> ticks{0};
};

TEST_F(MMTimerMgrTest, ATickMayUnregisterItself) {
  OneShot once;
  TickCounter after;
  auto manager = MMTimerMgr::Get(0, 10);
  manager->Register(&once);
  manager->Register(&after);
  ASSERT_TRUE(WaitFor([&] { return after.ticks.load() >= 5; }));
  EXPECT_EQ(once.ticks.load(), 1);
  manager->Unregister(&after);
}

}  // namespace
