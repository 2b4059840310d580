/*
 * Exercises the base class for media components: the state rules behind SendCommand, the worker
 * thread that runs Process, parameters, the input queue, callbacks and links. A component is
 * loaded first, then started. Start either runs Process once on the caller's thread or launches a
 * worker, whose Process is expected to loop while the state is executing. Stop changes the state,
 * which ends that loop, and waits for the worker unless the worker itself sent the stop. Small
 * subclasses count their Process calls so that the tests can see when workers begin, end or
 * overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "components/MediaComponent.h"

namespace {

using std::chrono::milliseconds;

// Polls until pred holds or the time is up; tests then assert on pred themselves.
template <typename Pred>
bool WaitFor(Pred pred, milliseconds limit = milliseconds(3000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    // The predicate is tried before the clock is looked at, so it runs at least once even with a
    // limit of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Counts its Process calls and exposes the protected helpers.
class ProbeComponent : public CMediaComponent {
 public:
  // Stops while this class is still whole. By the time the base destructor runs, the Process
  // override and the counters are already gone.
  ~ProbeComponent() override { SendCommand(kCmdStop, 0); }
  void Process() override {
    ++processCalls;
    lastProcessThread = std::this_thread::get_id();
  }
  // Sets the state alone, without the work a command does, so states 3 and 4 can be tested with no
  // worker behind them.
  void ForceState(int state) { m_state = state; }
  int Raise(int event, void* data) { return RaiseEvent(event, data); }
  void Done(MediaBuffer* buffer) { BufferDone(buffer); }
  bool Running() const { return WorkerRunning(); }

  std::atomic<int> processCalls{0};
  // Not atomic, so read it only when Process ran on the reading thread or its worker has been
  // joined.
  std::thread::id lastProcessThread;
};

struct CommandCase {
  int command;
  int stateBefore;
  int expectedResult;
  int expectedState;
  int expectedProcessCalls;
};

TEST(MediaComponentCommands, EveryCommandInEveryState) {
  const int bad = kMediaBadState;
  // Columns follow CommandCase, with result 0 for success. Load is accepted only in state 1,
  // unload and start only in state 2. Stop is accepted in all four and always ends in state 2,
  // even from state 1, so it can move a component forward that was never loaded.
  const CommandCase cases[] = {
      {kCmdLoad, 1, 0, 2, 0},     {kCmdLoad, 2, bad, 2, 0},   {kCmdLoad, 3, bad, 3, 0},
      {kCmdLoad, 4, bad, 4, 0},   {kCmdUnload, 1, bad, 1, 0}, {kCmdUnload, 2, 0, 1, 0},
      {kCmdUnload, 3, bad, 3, 0}, {kCmdUnload, 4, bad, 4, 0}, {kCmdStart, 1, bad, 1, 0},
      {kCmdStart, 2, 0, 2, 1},    {kCmdStart, 3, bad, 3, 0},  {kCmdStart, 4, bad, 4, 0},
      {kCmdStop, 1, 0, 2, 0},     {kCmdStop, 2, 0, 2, 0},     {kCmdStop, 3, 0, 2, 0},
      {kCmdStop, 4, 0, 2, 0},
  };
  for (const CommandCase& c : cases) {
    ProbeComponent component;
    bool threaded = false;
    // Without this the accepted start would launch a worker and leave the component executing,
    // instead of running one step and staying in state 2 as the table expects.
    ASSERT_EQ(component.SetParameter(kParamThreaded, &threaded), kMediaOk);
    component.ForceState(c.stateBefore);
    EXPECT_EQ(component.SendCommand(c.command, 0), c.expectedResult)
        << "command " << c.command << " in state " << c.stateBefore;
    EXPECT_EQ(component.State(), c.expectedState) << "command " << c.command << " in state " << c.stateBefore;
    EXPECT_EQ(component.processCalls.load(), c.expectedProcessCalls)
        << "command " << c.command << " in state " << c.stateBefore;
  }
}

TEST(MediaComponentCommands, BaseResetPauseResumeSucceedWithoutChangeAndUnknownAreRefused) {
  for (int state = kStateLoaded; state <= kStatePaused; ++state) {
    for (int command : {kCmdReset, kCmdPause, kCmdResume}) {
      // A forced state needs no undoing: the destructor sends stop, which the table above shows is
      // accepted in each state.
      ProbeComponent component;
      component.ForceState(state);
      EXPECT_EQ(component.SendCommand(command, 0), kMediaOk) << command << " in " << state;
      EXPECT_EQ(component.State(), state) << command << " in " << state;
    }
    for (int command : {4, 8, -1, 99}) {
      ProbeComponent component;
      component.ForceState(state);
      EXPECT_EQ(component.SendCommand(command, 0), kMediaBadState) << command << " in " << state;
      EXPECT_EQ(component.State(), state) << command << " in " << state;
    }
  }
}

TEST(MediaComponentCommands, StartInLoadedStateIsRefusedEvenWhenThreaded) {
  ProbeComponent component;
  EXPECT_TRUE(component.IsThreaded());
  // The state is checked before the running mode matters, so a refused start neither launches a
  // worker nor runs a step.
  EXPECT_EQ(component.SendCommand(kCmdStart, 0), kMediaBadState);
  EXPECT_EQ(component.State(), kStateLoaded);
  EXPECT_FALSE(component.Running());
  EXPECT_EQ(component.processCalls.load(), 0);
}

TEST(MediaComponentCommands, NotThreadedStartRunsOneStepOnTheCallersThread) {
  ProbeComponent component;
  uint8_t threaded = 0;
  ASSERT_EQ(component.SetParameter(kParamThreaded, &threaded), kMediaOk);
  ASSERT_EQ(component.SendCommand(kCmdLoad, 0), kMediaOk);
  EXPECT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  // A second start is accepted without a stop in between because an unthreaded start leaves the
  // state idle. Each start is one call of Process.
  EXPECT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  EXPECT_EQ(component.processCalls.load(), 2);
  EXPECT_EQ(component.lastProcessThread, std::this_thread::get_id());
  EXPECT_EQ(component.State(), kStateIdle);
  EXPECT_FALSE(component.Running());
}

// A receive-style worker: takes buffers while executing, naps 10 ms when the queue is empty.
class QueueWorker : public CMediaComponent {
 public:
  ~QueueWorker() override { SendCommand(kCmdStop, 0); }
  void Process() override {
    ++runs;
    ++active;
    // Goes above 1 only if two workers are inside Process at once, which
    // StartWaitsForAWorkerThatStoppedItself rules out.
    maxActive = std::max(maxActive.load(), active.load());
    // The state is the only way out of the loop, so after a stop the worker leaves when its
    // current nap of up to 10 ms is over.
    while (State() == kStateExecuting) {
      MediaBuffer* b = m_inQueue.Get();
      if (b == nullptr) {
        std::this_thread::sleep_for(milliseconds(10));
        continue;
      }
      ++taken;
      // Compared for equality, so the self-stop happens once: taken has reached the limit by then,
      // and a worker started later does not stop itself on an empty queue. Zero turns this off.
      if (stopSelfAfter > 0 && taken.load() == stopSelfAfter) {
        // Stopping from its own worker must not wait for itself.
        SendCommand(kCmdStop, 0);
        // Keeps the worker inside Process after the state has gone idle, which gives the test time
        // to send a start in that gap.
        std::this_thread::sleep_for(milliseconds(80));
      }
    }
    --active;
    ++returned;
  }
  bool Running() const { return WorkerRunning(); }

  std::atomic<int> runs{0};
  std::atomic<int> active{0};
  std::atomic<int> maxActive{0};
  std::atomic<int> taken{0};
  std::atomic<int> returned{0};
  // A plain int is enough because it is set before start launches the thread that reads it.
  int stopSelfAfter = 0;
};

TEST(MediaComponentWorker, RunsProcessUntilStop) {
  QueueWorker component;
  MediaBuffer buffers[3];
  ASSERT_EQ(component.SendCommand(kCmdLoad, 0), kMediaOk);
  ASSERT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  EXPECT_EQ(component.State(), kStateExecuting);
  for (MediaBuffer& b : buffers) ASSERT_EQ(component.EmptyThisBuffer(&b), kMediaOk);
  ASSERT_TRUE(WaitFor([&] { return component.taken.load() == 3; }));
  EXPECT_TRUE(component.Running());
  // All three buffers are taken and the queue is empty, yet the worker must stay in its loop.
  EXPECT_EQ(component.returned.load(), 0);

  EXPECT_EQ(component.SendCommand(kCmdStop, 0), kMediaOk);
  // Stop returns only once the worker has ended.
  EXPECT_EQ(component.returned.load(), 1);
  EXPECT_FALSE(component.Running());
  EXPECT_EQ(component.State(), kStateIdle);

  // Started again, a new worker runs.
  ASSERT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  // The new worker enters Process in its own time, so the test waits for it before sending stop.
  ASSERT_TRUE(WaitFor([&] { return component.runs.load() == 2; }));
  EXPECT_EQ(component.SendCommand(kCmdStop, 0), kMediaOk);
  EXPECT_EQ(component.returned.load(), 2);
  EXPECT_EQ(component.SendCommand(kCmdUnload, 0), kMediaOk);
  EXPECT_EQ(component.State(), kStateLoaded);
}

TEST(MediaComponentWorker, StartWaitsForAWorkerThatStoppedItself) {
  QueueWorker component;
  component.stopSelfAfter = 1;
  MediaBuffer buffer;
  ASSERT_EQ(component.SendCommand(kCmdLoad, 0), kMediaOk);
  ASSERT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  ASSERT_EQ(component.EmptyThisBuffer(&buffer), kMediaOk);
  // The worker set state 2 itself and is still inside Process for a while.
  ASSERT_TRUE(WaitFor([&] { return component.State() == kStateIdle; }));
  // The worker is still in its 80 ms nap, so an idle state alone does not mean that the worker has
  // ended.
  EXPECT_EQ(component.returned.load(), 0);
  // Accepted because the state is already idle, but the old worker has to be waited for first, or
  // two threads would share one object. maxActive of 1 shows that they did not overlap, and
  // returned of 1 that the first run had finished.
  ASSERT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  ASSERT_TRUE(WaitFor([&] { return component.runs.load() == 2; }));
  EXPECT_EQ(component.maxActive.load(), 1);
  EXPECT_EQ(component.returned.load(), 1);
  EXPECT_EQ(component.SendCommand(kCmdStop, 0), kMediaOk);
  EXPECT_EQ(component.returned.load(), 2);
}

// Its Process touches only the base and outside counters, so the base destructor may be the
// one that stops it.
class BaseStoppedWorker : public CMediaComponent {
 public:
  explicit BaseStoppedWorker(std::atomic<int>* finished) : finished_(finished) {}
  void Process() override {
    // Copied before the loop, since the member may not be read once this class's part is
    // destroyed. The loop then goes through the base pointer only, and the counter itself lives
    // outside the component.
    std::atomic<int>* finished = finished_;
    CMediaComponent* self = this;
    while (self->State() == kStateExecuting) std::this_thread::sleep_for(milliseconds(2));
    ++*finished;
  }

 private:
  std::atomic<int>* finished_;
};

TEST(MediaComponentWorker, DestructorStopsARunningWorker) {
  std::atomic<int> finished{0};
  auto* component = new BaseStoppedWorker(&finished);
  ASSERT_EQ(component->SendCommand(kCmdLoad, 0), kMediaOk);
  ASSERT_EQ(component->SendCommand(kCmdStart, 0), kMediaOk);
  // Gives the worker time to enter Process and copy finished_ before the delete.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(finished.load(), 0);
  delete component;
  // Exactly 1 right after the delete: the base destructor stopped the worker and waited for its
  // last step.
  EXPECT_EQ(finished.load(), 1);
}

TEST(MediaComponentWorker, BaseProcessEndsTheWorkerAtOnce) {
  CMediaComponent component;
  ASSERT_EQ(component.SendCommand(kCmdLoad, 0), kMediaOk);
  ASSERT_EQ(component.SendCommand(kCmdStart, 0), kMediaOk);
  // Process returning does not change the state. The component counts as executing until stop,
  // which must also cope with a worker that has already ended.
  EXPECT_EQ(component.State(), kStateExecuting);
  EXPECT_EQ(component.SendCommand(kCmdStop, 0), kMediaOk);
  EXPECT_EQ(component.State(), kStateIdle);
}

TEST(MediaComponentParameters, ThreadedFlagIsOneByte) {
  CMediaComponent component;
  // Starts as false, so reading true shows both that the call wrote the flag and that components
  // are threaded by default.
  bool flag = false;
  ASSERT_EQ(component.GetParameter(kParamThreaded, &flag), kMediaOk);
  EXPECT_TRUE(flag);

  // Only the first byte is read and written.
  uint8_t bytes[4] = {0, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(component.SetParameter(kParamThreaded, bytes), kMediaOk);
  EXPECT_FALSE(component.IsThreaded());
  // Overwritten so that the 0 read below must come from the component and not from the earlier
  // set.
  bytes[0] = 0x55;
  ASSERT_EQ(component.GetParameter(kParamThreaded, bytes), kMediaOk);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0xEE);

  flag = true;
  ASSERT_EQ(component.SetParameter(kParamThreaded, &flag), kMediaOk);
  EXPECT_TRUE(component.IsThreaded());
}

TEST(MediaComponentParameters, UnknownIndexOrNullIsRefused) {
  CMediaComponent component;
  // Zero on purpose for the last check: a set accepted by mistake could switch threading off.
  int value = 0;
  for (int index : {1, 2, 7, -1, 1000}) {
    EXPECT_EQ(component.SetParameter(index, &value), kMediaBadParameter) << index;
    EXPECT_EQ(component.GetParameter(index, &value), kMediaBadParameter) << index;
  }
  EXPECT_EQ(component.SetParameter(kParamThreaded, nullptr), kMediaBadParameter);
  EXPECT_EQ(component.GetParameter(kParamThreaded, nullptr), kMediaBadParameter);
  EXPECT_TRUE(component.IsThreaded());
}

TEST(MediaComponentBuffers, EmptyThisBufferQueuesUntilFull) {
  CMediaComponent component;
  // Filling to 500 passes the mark of 400, where each further put would otherwise pause for 10 ms.
  component.InputQueue().SetSleepForTest([](int) {});
  std::vector<MediaBuffer> buffers(BufferQueue::kSlots + 1);
  for (int i = 0; i < BufferQueue::kSlots; ++i) ASSERT_EQ(component.EmptyThisBuffer(&buffers[i]), kMediaOk);
  EXPECT_EQ(component.EmptyThisBuffer(&buffers.back()), kMediaQueueFull);
  // The refused buffer must not have disturbed the ring, so the oldest entry is still first.
  EXPECT_EQ(component.InputQueue().Get(), &buffers[0]);
  MediaBuffer other;
  // The base accepts a returned buffer even though it was never queued here.
  EXPECT_EQ(component.ReturnBuffer(&other), kMediaOk);
}

struct CallbackLog {
  // An event of -1 and null pointers mean that no callback has come in yet.
  int event = -1;
  void* data = nullptr;
  void* player = nullptr;
  MediaBuffer* done = nullptr;
  void* donePlayer = nullptr;
};
// The two recorders below are free functions that can hold no state of their own, so they write
// here. The test resets it first.
CallbackLog g_log;

int RecordEvent(int event, void* data, void* player) {
  g_log.event = event;
  g_log.data = data;
  g_log.player = player;
  // An arbitrary value; getting it back from Raise shows that the callback's result is passed
  // through.
  return 42;
}

void RecordDone(MediaBuffer* buffer, void* player) {
  g_log.done = buffer;
  g_log.donePlayer = player;
}

TEST(MediaComponentCallbacks, ReachThePlayerOrReportUnknownEvent) {
  g_log = CallbackLog{};
  ProbeComponent component;
  int payload = 0;
  MediaBuffer buffer;
  // With no callbacks set, this code is the answer for an event that nobody takes.
  EXPECT_EQ(component.Raise(3, &payload), kMediaDuplicate);
  component.Done(&buffer);  // nobody to tell
  EXPECT_EQ(g_log.done, nullptr);

  ComponentCallbacks onlyEvents;
  onlyEvents.event = RecordEvent;
  int player = 0;
  component.SetCallbacks(&onlyEvents, &player);
  EXPECT_EQ(component.Raise(5, &payload), 42);
  EXPECT_EQ(g_log.event, 5);
  EXPECT_EQ(g_log.data, &payload);
  EXPECT_EQ(g_log.player, &player);
  // onlyEvents has no bufferDone, so the notice has to be dropped while events still get through.
  component.Done(&buffer);
  EXPECT_EQ(g_log.done, nullptr);

  ComponentCallbacks both;
  both.event = RecordEvent;
  both.bufferDone = RecordDone;
  component.SetCallbacks(&both, &player);
  component.Done(&buffer);
  EXPECT_EQ(g_log.done, &buffer);
  EXPECT_EQ(g_log.donePlayer, &player);
}

TEST(MediaComponentLinks, LinkSetsBothDirections) {
  CMediaComponent receiver;
  CMediaComponent decoder;
  CMediaComponent renderer;
  CMediaComponent::Link(&receiver, &decoder);
  // The second link gives decoder its next neighbour and must keep the previous one set by the
  // first.
  CMediaComponent::Link(&decoder, &renderer);
  EXPECT_EQ(receiver.Next(), &decoder);
  EXPECT_EQ(receiver.Previous(), nullptr);
  EXPECT_EQ(decoder.Previous(), &receiver);
  EXPECT_EQ(decoder.Next(), &renderer);
  EXPECT_EQ(renderer.Previous(), &decoder);
  EXPECT_EQ(renderer.Next(), nullptr);
}

}  // namespace
