#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CommonUtilitiesLib/IdleTask.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/TimeoutTask.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scanner is created once per process and lives in the one task thread's heap, so the
// engine stays up for the whole program.
class KitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OS::Initialize();
    OSThread::Initialize();
    TaskThreadGroup::Start(1);
    IdleTimerThread::Initialize();
  }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

// Counts the event bits it is run with.
class CountingTask : public IdleTask {
 public:
  int64_t Run() override {
    uint32_t events = TakeEvents();
    {
      std::lock_guard<std::mutex> g(fLock);
      if (events & kTaskEventTimeout) ++fTimeouts;
      if (events & kTaskEventIdle) fIdleAt.push_back(Clock::now());
    }
    fCv.notify_all();
    return 0;
  }
  int Timeouts() {
    std::lock_guard<std::mutex> g(fLock);
    return fTimeouts;
  }
  std::vector<Clock::time_point> IdleRuns() {
    std::lock_guard<std::mutex> g(fLock);
    return fIdleAt;
  }
  bool WaitForTimeouts(int n, int seconds) {
    std::unique_lock<std::mutex> g(fLock);
    return fCv.wait_for(g, std::chrono::seconds(seconds), [&] { return fTimeouts >= n; });
  }
  bool WaitForIdleRuns(size_t n, int seconds) {
    std::unique_lock<std::mutex> g(fLock);
    return fCv.wait_for(g, std::chrono::seconds(seconds), [&] { return fIdleAt.size() >= n; });
  }
  void WaitIdle() {
    for (int i = 0; i < 1000 && GetEventsForTest() != 0; ++i) plat::SleepMsec(5);
  }

 private:
  std::mutex fLock;
  std::condition_variable fCv;
  int fTimeouts = 0;
  std::vector<Clock::time_point> fIdleAt;
};

TEST(TimeoutTaskTest, ExpiredRecordsAreSignalledOnEveryScanUntilDisarmed) {
  CountingTask expiring, disarmed;
  TimeoutTask soon(&expiring, 200);
  TimeoutTask never(&disarmed, 0);
  TimeoutTask ownerless(nullptr, 100);  // nobody to tell; must be harmless
  EXPECT_EQ(never.GetDeadline(), 0);
  EXPECT_GT(soon.GetDeadline(), 0);

  ASSERT_NE(TimeoutScanTask::Get(), nullptr);
  EXPECT_STREQ(TimeoutScanTask::Get()->GetName(), "live_TimeoutTask");

  // Expiry does not disarm: the record keeps being reported, a scan at most 2 s apart.
  ASSERT_TRUE(expiring.WaitForTimeouts(2, 10));
  EXPECT_EQ(disarmed.Timeouts(), 0);
  EXPECT_EQ(soon.GetInterval(), 200);

  soon.Arm(0);
  plat::SleepMsec(100);
  int settled = expiring.Timeouts();
  plat::SleepMsec(2500);
  EXPECT_EQ(expiring.Timeouts(), settled);
  EXPECT_EQ(disarmed.Timeouts(), 0);
  expiring.WaitIdle();
  disarmed.WaitIdle();
}

TEST(TimeoutTaskTest, RearmPushesTheDeadline) {
  CountingTask owner;
  TimeoutTask record(&owner, 60000);
  int64_t before = record.GetDeadline();
  plat::SleepMsec(20);
  record.Rearm();
  EXPECT_GT(record.GetDeadline(), before);
  EXPECT_GE(record.GetDeadline() - OS::NowMsec(), 59000);
  plat::SleepMsec(2500);  // at least one full scan
  EXPECT_EQ(owner.Timeouts(), 0);
}

// A stop of the task threads abandons the scanner's wake-up; once the threads are started
// again, Initialize sets it scanning anew.
TEST(TimeoutTaskTest, ScannerScansAgainAfterTheThreadsAreStartedAnew) {
  CountingTask before;
  {
    TimeoutTask record(&before, 100);
    ASSERT_TRUE(before.WaitForTimeouts(1, 10));
    record.Arm(0);
  }
  before.WaitIdle();
  TaskThreadGroup::Stop();
  TaskThreadGroup::Start(1);
  TimeoutScanTask::Initialize();
  CountingTask after;
  TimeoutTask record(&after, 100);
  EXPECT_TRUE(after.WaitForTimeouts(1, 10));
  record.Arm(0);
  after.WaitIdle();
}

TEST(IdleTaskTest, ScheduleIdleSignalsOnceAfterTheDelay) {
  CountingTask task;
  auto start = Clock::now();
  task.ScheduleIdle(150);
  task.ScheduleIdle(10);  // already waiting: ignored
  ASSERT_TRUE(task.WaitForIdleRuns(1, 5));
  plat::SleepMsec(300);
  auto runs = task.IdleRuns();
  ASSERT_EQ(runs.size(), 1u);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(runs[0] - start);
  EXPECT_GE(waited.count(), 130);
  EXPECT_EQ(IdleTimerThread::Get()->GetNumWaiting(), 0u);
  task.WaitIdle();
}

TEST(IdleTaskTest, CancelIdleWithdrawsTheWakeUp) {
  CountingTask task;
  task.ScheduleIdle(150);
  EXPECT_EQ(IdleTimerThread::Get()->GetNumWaiting(), 1u);
  task.CancelIdle();
  EXPECT_EQ(IdleTimerThread::Get()->GetNumWaiting(), 0u);
  plat::SleepMsec(400);
  EXPECT_TRUE(task.IdleRuns().empty());

  // Earlier wake-ups overtake later ones.
  CountingTask late, early;
  late.ScheduleIdle(400);
  early.ScheduleIdle(100);
  ASSERT_TRUE(early.WaitForIdleRuns(1, 5));
  EXPECT_TRUE(late.IdleRuns().empty());
  ASSERT_TRUE(late.WaitForIdleRuns(1, 5));
  late.WaitIdle();
  early.WaitIdle();
}

}  // namespace
