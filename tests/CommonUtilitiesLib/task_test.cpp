/*
 * Tests the task engine: how signals turn into runs, how a run's return value decides what comes
 * next, and how threads are chosen, stopped and restarted. Tests signal a scripted task, which
 * records the events, thread and time of each run on a task thread, and then wait for the recorded
 * runs. A return of 0 leaves the task idle, a positive value asks for another run after that many
 * milliseconds, and a negative one has the engine delete the task. Tasks on the stack must
 * therefore be idle before their test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommonUtilitiesLib/IdleTask.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/Task.h"
#include "platform/os.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RunRecord {
  uint32_t events;
  uint32_t threadId;
  Clock::time_point at;
};

// A task whose Run takes its events, records them and returns what the test's script
// says; the script sees the run number (from 0).
class ScriptedTask : public Task {
 public:
  using Script = std::function<int64_t(ScriptedTask*, int)>;
  explicit ScriptedTask(Script script) : fScript(std::move(script)) {}

  // The record is stored and announced before the script is called. A waiting test can thus wake
  // while this run is still inside its script, so a recorded run is not a finished one. The script
  // runs outside the lock, which leaves Runs() usable while a script blocks. Without a script the
  // task goes idle after one run.
  int64_t Run() override {
    RunRecord r{TakeEvents(), plat::CurrentThreadId(), Clock::now()};
    int n;
    {
      std::lock_guard<std::mutex> g(fLock);
      n = static_cast<int>(fRuns.size());
      fRuns.push_back(r);
    }
    fChanged.notify_all();
    return fScript ? fScript(this, n) : 0;
  }

  // Waits (up to 5 s) until at least n runs have been recorded.
  bool WaitForRuns(size_t n) {
    std::unique_lock<std::mutex> g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(5), [&] { return fRuns.size() >= n; });
  }
  std::vector<RunRecord> Runs() {
    std::lock_guard<std::mutex> g(fLock);
    return fRuns;
  }

 private:
  Script fScript;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<RunRecord> fRuns;
};

// Stack tasks must not go away while a task thread still finishes their Run.
void WaitIdle(Task& task) {
  // Zero means that no event is pending and the alive bit is gone as well, which happens after Run
  // has returned. Polls for about 5 s at most, then lets the check below fail.
  for (int i = 0; i < 1000 && task.GetEventsForTest() != 0; ++i) plat::SleepMsec(5);
  EXPECT_EQ(task.GetEventsForTest(), 0u);
}

// A one-shot gate a Run can block on.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> g(fLock);
      fOpen = true;
    }
    fCv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(fLock);
    // Bounded, with the result ignored: if a test fails before opening the gate, the task thread
    // is released after 10 s instead of blocking for good.
    fCv.wait_for(g, std::chrono::seconds(10), [&] { return fOpen; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fCv;
  bool fOpen = false;
};

class TaskEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OS::Initialize();
    OSThread::Initialize();
    // Threads() is virtual and called from SetUp, after construction, so a derived fixture's count
    // takes effect.
    TaskThreadGroup::Start(Threads());
  }
  void TearDown() override { TaskThreadGroup::Stop(); }
  virtual uint32_t Threads() { return 1; }
};

class TwoThreadTest : public TaskEngineTest {
  uint32_t Threads() override { return 2; }
};

TEST(TaskNameTest, PrefixAndTruncation) {
  struct Dummy : Task {
    int64_t Run() override { return 0; }
  } task;
  EXPECT_STREQ(task.GetName(), "live_unknown");
  EXPECT_TRUE(task.Valid());

  std::string sixty(60, 'x');
  // Varied letters make a cut at the wrong place visible. The prefix takes 5 characters and 42 of
  // the name remain, 47 in total; the 60-character name is cut to that and the 42-character one
  // just fits.
  for (int i = 0; i < 60; ++i) sixty[i] = static_cast<char>('A' + i % 26);
  const std::string fortyTwo = sixty.substr(0, 42);
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"ServerEngine", "live_ServerEngine"},
      {"", "live_"},
      {sixty.c_str(), "live_" + fortyTwo},
      {fortyTwo.c_str(), "live_" + fortyTwo},
  };
  for (auto& c : cases) {
    task.SetName(c.in);
    EXPECT_EQ(std::string(task.GetName()), c.out);
    EXPECT_EQ(std::string(task.GetName()).size(), c.out.size());
  }
  task.SetName(nullptr);  // ignored
  EXPECT_EQ(std::string(task.GetName()), "live_" + fortyTwo);

  struct Idle : IdleTask {
    int64_t Run() override { return 0; }
  } idle;
  EXPECT_STREQ(idle.GetName(), "live_IdleTask");
  EXPECT_FALSE(Task::Valid(nullptr));
}

TEST(TaskEventsTest, WithoutThreadsBitsStayPendingAndTakeEventsKeepsAlive) {
  struct Dummy : Task {
    int64_t Run() override { return 0; }
  } task;
  // Uses no engine fixture, so no thread can consume the bits. This relies on earlier tests having
  // stopped their threads.
  ASSERT_EQ(TaskThreadGroup::GetNumThreads(), 0u);
  task.Signal(Task::kTaskEventRead);
  task.Signal(Task::kTaskEventKill);
  EXPECT_EQ(task.GetEventsForTest(), Task::kTaskAlive | Task::kTaskEventRead | Task::kTaskEventKill);
  // The alive bit is left out of the result and stays set in the task; a second take finds no
  // events.
  EXPECT_EQ(task.TakeEvents(), Task::kTaskEventRead | Task::kTaskEventKill);
  EXPECT_EQ(task.GetEventsForTest(), Task::kTaskAlive);
  EXPECT_EQ(task.TakeEvents(), 0u);
}

TEST_F(TaskEngineTest, TwoSignalsBeforeRunGiveOneRunWithBothBits) {
  Gate gate;
  // Allocated on the heap because returning -1 makes the engine delete it. While it holds the
  // single thread, the target cannot run between its two signals, so both bits gather before one
  // run.
  auto* blocker = new ScriptedTask([&](ScriptedTask*, int) {
    gate.Wait();
    return -1;
  });
  ScriptedTask target(nullptr);
  blocker->Signal(Task::kTaskEventStart);
  // The only task thread is now busy (or about to be) with the blocker.
  target.Signal(Task::kTaskEventRead);
  target.Signal(Task::kTaskEventTimeout);
  gate.Open();

  ASSERT_TRUE(target.WaitForRuns(1));
  // Leaves time for a wrong second run to appear before the count is checked.
  plat::SleepMsec(200);
  auto runs = target.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].events, Task::kTaskEventRead | Task::kTaskEventTimeout);
  EXPECT_EQ(target.GetEventsForTest(), 0u);  // idle again
}

TEST_F(TaskEngineTest, SignalDuringRunRunsAgainAtOnce) {
  Gate entered, release;
  ScriptedTask task([&](ScriptedTask*, int n) {
    // The first run has already taken its start bit when it blocks here, so the read bit posted
    // meanwhile stays pending. Although the script returns 0, that pending bit brings a second
    // run.
    if (n == 0) {
      entered.Open();
      release.Wait();
    }
    return 0;
  });
  task.Signal(Task::kTaskEventStart);
  entered.Wait();
  task.Signal(Task::kTaskEventRead);
  release.Open();

  ASSERT_TRUE(task.WaitForRuns(2));
  plat::SleepMsec(100);
  auto runs = task.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].events, Task::kTaskEventStart);
  EXPECT_EQ(runs[1].events, Task::kTaskEventRead);
  EXPECT_EQ(runs[0].threadId, runs[1].threadId);
  EXPECT_EQ(task.GetEventsForTest(), 0u);
}

TEST_F(TaskEngineTest, DelayedTaskRunsOnceWithIdleAndPostedBits) {
  // The first run asks for 500 ms. The read signal arrives after about 100 ms, and about 100 ms
  // later there must still be one run. When the delay ends, the second run sees the idle bit and
  // the posted bit together.
  ScriptedTask task([](ScriptedTask*, int n) -> int64_t { return n == 0 ? 500 : 0; });
  task.Signal(Task::kTaskEventStart);
  ASSERT_TRUE(task.WaitForRuns(1));
  plat::SleepMsec(100);
  task.Signal(Task::kTaskEventRead);  // must not cut the delay short
  plat::SleepMsec(100);
  EXPECT_EQ(task.Runs().size(), 1u);

  ASSERT_TRUE(task.WaitForRuns(2));
  plat::SleepMsec(300);
  auto runs = task.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].events, Task::kTaskEventIdle | Task::kTaskEventRead);
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(runs[1].at - runs[0].at);
  // The lower bound sits a little under 500 ms to allow for timer slack; the upper one is loose
  // for slow machines.
  EXPECT_GE(gap.count(), 450);
  EXPECT_LT(gap.count(), 2000);
  WaitIdle(task);
}

TEST_F(TaskEngineTest, DelayWithoutSignalsStillRunsWithIdle) {
  // Runs 0 and 1 each ask for 30 ms and run 2 goes idle, which makes three runs from a single
  // signal.
  ScriptedTask task([](ScriptedTask*, int n) -> int64_t { return n < 2 ? 30 : 0; });
  task.Signal(Task::kTaskEventStart);
  ASSERT_TRUE(task.WaitForRuns(3));
  auto runs = task.Runs();
  EXPECT_EQ(runs[1].events, Task::kTaskEventIdle);
  EXPECT_EQ(runs[2].events, Task::kTaskEventIdle);
  WaitIdle(task);
}

struct DeletionProbe {
  std::mutex lock;
  std::condition_variable cv;
  bool destroyed = false;
  char firstChar = 0;
  // Starts as true, so the false expected later must have been written by the destructor.
  bool validInDestructor = true;
};

class SelfDeletingTask : public Task {
 public:
  explicit SelfDeletingTask(DeletionProbe* probe) : fProbe(probe) { SetName("Doomed"); }
  ~SelfDeletingTask() override {
    // Notifies while still holding the lock. The probe lives on the test's stack, and the test
    // cannot leave its wait until this lock is released, so the condition variable still exists
    // during the call.
    std::lock_guard<std::mutex> g(fProbe->lock);
    // The name was set to "live_Doomed", which begins with 'l'. Reading 'D' here shows that the
    // engine marked the task before deleting it, since this body runs ahead of the base
    // destructor.
    fProbe->firstChar = GetName()[0];
    fProbe->validInDestructor = Valid();
    fProbe->destroyed = true;
    fProbe->cv.notify_all();
  }
  int64_t Run() override {
    TakeEvents();
    return -1;
  }

 private:
  DeletionProbe* fProbe;
};

TEST_F(TaskEngineTest, NegativeDelayDeletesTheTask) {
  DeletionProbe probe;
  auto* task = new SelfDeletingTask(&probe);
  task->Signal(Task::kTaskEventKill);
  // The task may be gone as soon as it is signalled, so from here on the test touches the probe
  // alone.
  std::unique_lock<std::mutex> g(probe.lock);
  ASSERT_TRUE(probe.cv.wait_for(g, std::chrono::seconds(5), [&] { return probe.destroyed; }));
  EXPECT_EQ(probe.firstChar, 'D');
  EXPECT_FALSE(probe.validInDestructor);
}

TEST_F(TaskEngineTest, ExclusiveRunHoldsTheGroupLockForWriting) {
  std::atomic<int32_t> stateInRun[2] = {{99}, {99}};
  ScriptedTask task([&](ScriptedTask*, int n) {
    // The array has two slots, so the task must run exactly twice: once for each signal, with 0
    // returned both times.
    stateInRun[n] = TaskThreadGroup::GetRunLock()->GetState();
    return 0;
  });
  task.Signal(Task::kTaskEventStart);
  ASSERT_TRUE(task.WaitForRuns(1));
  // Gives the first run time to finish, so that the switch to exclusive applies to the second run
  // and not to one in progress.
  plat::SleepMsec(50);
  task.SetExclusiveRun();
  task.Signal(Task::kTaskEventRead);
  ASSERT_TRUE(task.WaitForRuns(2));
  WaitIdle(task);
  EXPECT_EQ(stateInRun[0], 1);   // shared, one reader
  EXPECT_EQ(stateInRun[1], -1);  // exclusive
  EXPECT_EQ(TaskThreadGroup::GetRunLock()->GetState(), 0);
}

TEST_F(TwoThreadTest, SignalsArePickedRoundRobin) {
  constexpr int kTasks = 6;
  std::vector<std::unique_ptr<ScriptedTask>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(std::make_unique<ScriptedTask>(nullptr));
  for (auto& t : tasks) t->Signal(Task::kTaskEventStart);
  std::map<uint32_t, int> perThread;
  for (auto& t : tasks) {
    ASSERT_TRUE(t->WaitForRuns(1));
    ++perThread[t->Runs()[0].threadId];
  }
  ASSERT_EQ(perThread.size(), 2u);
  // Six signals dealt out in turn over two threads give three runs to each.
  for (auto& [id, count] : perThread) EXPECT_EQ(count, kTasks / 2);
  for (auto& t : tasks) WaitIdle(*t);
}

TEST_F(TwoThreadTest, ForceSameThreadPinsTheNextRun) {
  // Plain signals alternate between the two threads, so eight equal thread ids can only come from
  // the pin. The script renews the request in every run.
  ScriptedTask task([](ScriptedTask* self, int) -> int64_t {
    self->ForceSameThread();
    return 0;
  });
  constexpr size_t kRuns = 8;
  for (size_t i = 0; i < kRuns; ++i) {
    task.Signal(Task::kTaskEventRead);
    ASSERT_TRUE(task.WaitForRuns(i + 1));
    // Let the thread finish the Run and clear the alive bit before the next signal.
    for (int w = 0; w < 400 && task.GetEventsForTest() != 0; ++w) plat::SleepMsec(5);
  }
  auto runs = task.Runs();
  ASSERT_EQ(runs.size(), kRuns);
  for (auto& r : runs) EXPECT_EQ(r.threadId, runs[0].threadId);
  WaitIdle(task);
}

TEST_F(TaskEngineTest, StopAbandonsWaitingTasksSafely) {
  auto* waiting = new ScriptedTask([](ScriptedTask*, int) -> int64_t { return 60000; });
  waiting->Signal(Task::kTaskEventStart);
  ASSERT_TRUE(waiting->WaitForRuns(1));
  // The run was recorded before its script returned; the pause lets the thread put the task among
  // its delayed ones before the stop.
  plat::SleepMsec(50);
  TaskThreadGroup::Stop();
  EXPECT_EQ(TaskThreadGroup::GetNumThreads(), 0u);
  delete waiting;  // its heap entry no longer points into a dead thread
  TaskThreadGroup::Start(1);
  ScriptedTask fresh(nullptr);
  fresh.Signal(Task::kTaskEventStart);
  EXPECT_TRUE(fresh.WaitForRuns(1));
  WaitIdle(fresh);
}

// Threads started again take up a task the stop left waiting for its delay: its next
// signal queues it, and it sees the event its delay had noted too.
TEST_F(TaskEngineTest, TaskLeftByAStopRunsOnceSignalledAfterARestart) {
  ScriptedTask task([](ScriptedTask*, int run) -> int64_t { return run == 0 ? 60000 : 0; });
  task.Signal(Task::kTaskEventStart);
  ASSERT_TRUE(task.WaitForRuns(1));
  plat::SleepMsec(50);
  TaskThreadGroup::Stop();
  TaskThreadGroup::Start(1);
  task.Signal(Task::kTaskEventRead);
  ASSERT_TRUE(task.WaitForRuns(2));
  // The 60 s delay has not passed, yet the idle bit is there: it was noted when the delay was set
  // up and survived the stop, and the new signal adds the read bit to it.
  EXPECT_EQ(task.Runs()[1].events, uint32_t(Task::kTaskEventRead | Task::kTaskEventIdle));
  WaitIdle(task);
}

}  // namespace
