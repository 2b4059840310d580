#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/MMTimerMgr.h"
#include "components/MediaComponent.h"
#include "player_log_capture.h"

namespace {

using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the clock the timers run on

template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = milliseconds(10000)) {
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

// When each tick came, on the timers' own clock.
class TickTimes : public CMediaComponent {
 public:
  void Tick() override {
    std::lock_guard<std::mutex> g(lock_);
    times_.push_back(Clock::now());
  }
  std::vector<Clock::time_point> Snapshot() {
    std::lock_guard<std::mutex> g(lock_);
    return times_;
  }
  size_t Count() { return Snapshot().size(); }

 private:
  std::mutex lock_;
  std::vector<Clock::time_point> times_;
};

// Deadlines lie on a grid from the moment the timer was started (after from): tick k comes at
// its k-th deadline or later, however loaded the machine is.
void ExpectNoTickBeforeItsDeadline(const std::vector<Clock::time_point>& ticks, Clock::time_point from,
                                   int periodMs) {
  for (size_t k = 0; k < ticks.size(); ++k)
    EXPECT_GE(ticks[k] - from, milliseconds(periodMs * static_cast<int>(k + 1))) << "tick " << k;
}

// The threads of this process, by id, from /proc.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

bool ThreadRuns(const std::string& id) {
  return std::filesystem::exists("/proc/self/task/" + id);
}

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

TEST_F(MMTimerMgrTest, TicksComeAtThePeriodNeverSooner) {
  TickTimes times;
  const auto before = Clock::now();
  auto manager = MMTimerMgr::Get(0, 10);
  manager->Register(&times);
  ASSERT_TRUE(WaitFor([&] { return times.Count() >= 20; }));
  manager->Unregister(&times);
  ExpectNoTickBeforeItsDeadline(times.Snapshot(), before, 10);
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
  TickTimes times;
  auto manager = MMTimerMgr::Get(0, 10);
  EXPECT_EQ(manager->Period(), 10);
  const auto before = Clock::now();
  EXPECT_EQ(MMTimerMgr::Get(0, 20), manager);
  EXPECT_EQ(manager->Period(), 20);
  manager->Register(&times);
  ASSERT_TRUE(WaitFor([&] { return times.Count() >= 10; }));
  manager->Unregister(&times);
  // At the old period ticks would come twice as often.
  ExpectNoTickBeforeItsDeadline(times.Snapshot(), before, 20);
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
  TickCounter onTimer;
  TickTimes onThread;
  auto timerManager = MMTimerMgr::Get(0, 50);
  timerManager->Register(&onTimer);

  MMTimerMgr::SetTimerThreadSwitch(1);
  EXPECT_EQ(MMTimerMgr::TimerThreadSwitch(), 1);
  const auto beforeThread = Clock::now();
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

  // The old manager still serves its component.
  const int timerTicks = onTimer.ticks.load();
  EXPECT_TRUE(WaitFor([&] { return onTimer.ticks.load() > timerTicks; }));
  // The thread waits a second before its first tick, then ticks with 10 ms between ticks.
  ASSERT_TRUE(WaitFor([&] { return onThread.Count() >= 5; }));
  const std::vector<Clock::time_point> ticks = onThread.Snapshot();
  EXPECT_GE(ticks.front() - beforeThread, milliseconds(1000));
  for (size_t k = 1; k < ticks.size(); ++k) EXPECT_GE(ticks[k] - ticks[k - 1], milliseconds(10)) << k;

  // DestroyAll ends both, the one no longer in a slot too.
  MMTimerMgr::DestroyAll();
  const int afterTimer = onTimer.ticks.load();
  const size_t afterThread = onThread.Count();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(onTimer.ticks.load(), afterTimer);
  EXPECT_EQ(onThread.Count(), afterThread);
}

TEST_F(MMTimerMgrTest, DestroyAllEndsAThreadManagerStillInItsFirstDelay) {
  MMTimerMgr::SetTimerThreadSwitch(1);
  TickCounter a;
  const std::set<std::string> before = ThreadIds();
  auto manager = MMTimerMgr::Get(1, 50);
  std::vector<std::string> made;
  for (const std::string& id : ThreadIds())
    if (before.count(id) == 0) made.push_back(id);
  ASSERT_EQ(made.size(), 1u) << "a thread manager runs a thread of its own";
  manager->Register(&a);
  // Held here as a registered receiver holds it: DestroyAll must end it all the same.
  MMTimerMgr::DestroyAll();
  // Its thread has exited (the kernel lets go of a joined thread a moment later).
  EXPECT_TRUE(WaitFor([&] { return !ThreadRuns(made[0]); }));
  EXPECT_EQ(a.ticks.load(), 0);
  manager->Unregister(&a);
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
