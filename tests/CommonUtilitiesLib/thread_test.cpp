/*
 * Exercises the thread wrapper with two kinds of thread: one that polls for the stop request and
 * ends, and one that ignores it, so that Join has to return while it still runs. Atomic flags
 * carry what Entry saw back to the test thread. The stubborn thread must be released through its
 * global flag before its object is deleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "CommonUtilitiesLib/OSThread.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsecSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class StopAwareThread : public OSThread {
 public:
  ~StopAwareThread() override {
    // Entry writes the flags of this class, so the thread has to end here, before they are
    // destroyed and the base destructor runs.
    SendStopRequest();
    Join();
  }
  void Entry() override {
    seenSelf = (OSThread::GetCurrent() == this);
    while (!IsStopRequested()) plat::SleepMsec(5);
    finished = true;
  }
  std::atomic<bool> seenSelf{false};
  std::atomic<bool> finished{false};
};

TEST(OSThreadTest, CurrentAndStopRequest) {
  OSThread::Initialize();
  EXPECT_EQ(OSThread::GetCurrent(), nullptr);  // not a kit thread
  StopAwareThread t;
  EXPECT_FALSE(t.IsStopRequested());
  t.Start();
  plat::SleepMsec(50);
  EXPECT_FALSE(t.finished);
  t.SendStopRequest();
  EXPECT_TRUE(t.IsStopRequested());
  t.Join();
  EXPECT_TRUE(t.finished);
  EXPECT_TRUE(t.seenSelf);
  EXPECT_NE(t.GetThreadId(), 0u);
}

std::atomic<bool> gRelease{false};
std::atomic<bool> gStubbornDone{false};

// Ignores stop requests until the test lets it go.
class StubbornThread : public OSThread {
 public:
  void Entry() override {
    while (!gRelease) plat::SleepMsec(5);
    gStubbornDone = true;
  }
};

TEST(OSThreadTest, JoinGivesUpAfterTwoSeconds) {
  auto* t = new StubbornThread;
  t->Start();
  t->SendStopRequest();
  auto start = Clock::now();
  t->Join();
  int64_t took = MsecSince(start);
  EXPECT_GE(took, 1800);
  EXPECT_LT(took, 10000);
  EXPECT_FALSE(gStubbornDone);
  // Let the detached thread end before its object goes.
  gRelease = true;
  for (int i = 0; i < 1000 && !gStubbornDone; ++i) plat::SleepMsec(5);
  EXPECT_TRUE(gStubbornDone);
  // gStubbornDone is set inside Entry, which still has to return; the pause leaves the thread time
  // for that before the delete.
  plat::SleepMsec(20);
  delete t;
}

}  // namespace
