/*
 * Tests how event contexts get their IDs, enter the event thread's table, receive one-shot reports
 * and leave the table again. Most cases bind a loopback UDP socket with BoundUdp, arm it, make it
 * readable with Poke and wait for its recorder to count the call. The fixture supplies the event
 * thread as fThread and resets the shared ID counter, which is why tests can expect exact IDs.
 * Cases without the fixture set up the counter or the thread themselves.
 */
#include "CommonUtilitiesLib/EventContext.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OSRef.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/UDPSocket.h"
#include "CommonUtilitiesLib/socket_test_support.h"

namespace {

using socktest::kLoopback;
using socktest::Recorder;

// How long a test watches for something that must not happen; a shorter time could miss a late
// report.
constexpr int kQuietMsec = 200;

using RecordingUdp = Recorder<UDPSocket>;

// A bound non-blocking UDP socket that records its reports.
std::unique_ptr<RecordingUdp> BoundUdp(Task* task = nullptr) {
  auto s = std::make_unique<RecordingUdp>(task, Socket::kNonBlockingSocketType);
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(s->Open(), 0);
  // Port 0 lets the system pick a free port, which Poke later asks the socket for.
  EXPECT_EQ(s->Bind(kLoopback, 0), 0);
  return s;
}

// The sender can go away at once, since the datagram already waits in the receiver's queue. A
// failed ASSERT here ends only Poke, not the calling test.
void Poke(UDPSocket* to) {
  UDPSocket from(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(from.Open(), 0);
  ASSERT_EQ(from.SendTo(kLoopback, to->GetLocalPort(), "x", 1), 0);
}

class EventContextTest : public socktest::EventThreadTest {
 protected:
  void SetUp() override {
    EventThreadTest::SetUp();
    // With the counter reset, the first context a test arms gets ID 1025.
    EventContext::SetUniqueIDCounterForTest(EventContext::kFirstUniqueID);
  }
};

// The counter advances before an ID is returned, so 1024 yields 1025 first, and 1024 + 7168 = 8192
// is the last ID before the wrap. The ID 1024 itself first appears after the wrap.
TEST(EventContextIds, RunThroughTheRangeAndWrap) {
  EventContext::SetUniqueIDCounterForTest(1024);
  uint32_t id = 0;
  for (int i = 1; i <= 7168; ++i) {
    id = EventContext::NextUniqueID();
    ASSERT_GE(id, 1025u);
    ASSERT_LE(id, 8192u);
  }
  EXPECT_EQ(id, 8192u);  // the 7168th
  EXPECT_EQ(EventContext::NextUniqueID(), 1024u);
  EXPECT_EQ(EventContext::NextUniqueID(), 1025u);
}

TEST(EventContextIds, ConcurrentChoosersNeverShareAnIdOrLeaveTheRange) {
  EventContext::SetUniqueIDCounterForTest(1024);
  constexpr int kPerThread = 3584;  // two threads take exactly one full round
  // Each thread fills its own vector, and both are read only after the joins, so no lock is
  // needed.
  std::vector<uint32_t> a, b;
  std::thread ta([&] {
    for (int i = 0; i < kPerThread; ++i) a.push_back(EventContext::NextUniqueID());
  });
  std::thread tb([&] {
    for (int i = 0; i < kPerThread; ++i) b.push_back(EventContext::NextUniqueID());
  });
  ta.join();
  tb.join();
  // Sized so that ID 8192 is a valid index; the range assertions below run before an ID is used as
  // one.
  std::vector<int> seen(8193, 0);
  for (auto* v : {&a, &b}) {
    for (uint32_t id : *v) {
      ASSERT_GE(id, 1025u);
      ASSERT_LE(id, 8192u);
      ++seen[id];
    }
  }
  // 2 * 3584 choices cover 1025..8192 exactly once, so a shared ID would show as a count of 2 and
  // leave another ID at 0.
  for (uint32_t id = 1025; id <= 8192; ++id) EXPECT_EQ(seen[id], 1) << id;
}

TEST_F(EventContextTest, ReportsAreOneShotUntilRearmed) {
  auto s = BoundUdp();
  s->ArmEvents(EV_RE);
  EXPECT_TRUE(s->IsWatching());
  EXPECT_EQ(s->GetUniqueID(), 1025u);
  // Two datagrams keep the socket readable after the first report, so the silence that follows
  // shows the one-shot rule and not a lack of data.
  Poke(s.get());
  Poke(s.get());
  ASSERT_TRUE(s->WaitForCalls(1));
  EXPECT_EQ(s->LastBits(), static_cast<uint32_t>(EV_RE));

  // Two datagrams are waiting, yet nothing more arrives before the re-arm.
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMsec));
  EXPECT_EQ(s->Calls(), 1);

  // Nothing new is sent: the second report comes from data that was already waiting.
  s->ArmEvents(EV_RE);
  ASSERT_TRUE(s->WaitForCalls(2));
  EXPECT_EQ(s->GetUniqueID(), 1025u);  // re-arming keeps the id
}

TEST_F(EventContextTest, IdsWrapFrom8192To1024AndBothDispatch) {
  // From 8191 the first arming gets the last ID of the range and the second one wraps.
  EventContext::SetUniqueIDCounterForTest(8191);
  auto a = BoundUdp();
  auto b = BoundUdp();
  a->ArmEvents(EV_RE);
  b->ArmEvents(EV_RE);
  EXPECT_EQ(a->GetUniqueID(), 8192u);
  EXPECT_EQ(b->GetUniqueID(), 1024u);
  Poke(b.get());
  ASSERT_TRUE(b->WaitForCalls(1));
  Poke(a.get());
  ASSERT_TRUE(a->WaitForCalls(1));
  // One call each shows that neither report went to the other context.
  EXPECT_EQ(a->Calls(), 1);
  EXPECT_EQ(b->Calls(), 1);
}

TEST_F(EventContextTest, AnIdHeldByALiveContextIsSkipped) {
  EventContext::SetUniqueIDCounterForTest(2000);
  // The holder must live to the end of the test, since its registration is what blocks ID 2001.
  auto holder = BoundUdp();
  holder->ArmEvents(EV_RE);
  ASSERT_EQ(holder->GetUniqueID(), 2001u);

  EventContext::SetUniqueIDCounterForTest(2000);  // the next choice collides
  auto newcomer = BoundUdp();
  newcomer->ArmEvents(EV_RE);
  EXPECT_EQ(newcomer->GetUniqueID(), 2002u);

  // Each report reaches its own context.
  Poke(newcomer.get());
  ASSERT_TRUE(newcomer->WaitForCalls(1));
  // Gives a wrongly routed report time to show up before the holder's count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(holder->Calls(), 0);
  Poke(holder.get());
  ASSERT_TRUE(holder->WaitForCalls(1));
  EXPECT_EQ(newcomer->Calls(), 1);
}

// Registry entries standing in for live contexts, one per id.
class HeldIds {
 public:
  // Registers first..last, both included, without except; an except outside that range, such as 0,
  // leaves no gap.
  HeldIds(OSRefRegistry* table, uint32_t first, uint32_t last, uint32_t except) : fTable(table) {
    for (uint32_t id = first; id <= last; ++id) {
      if (id == except) continue;
      auto e = std::make_unique<Entry>();
      e->id = id;
      // The key points at the four bytes of e->id, so the entry must keep its address while
      // registered. That is why entries are allocated singly and not stored in the vector by
      // value.
      e->ref.Set(StrPtrLen(reinterpret_cast<char*>(&e->id), 4), e.get());
      EXPECT_EQ(table->Register(&e->ref), 0);
      fEntries.push_back(std::move(e));
    }
  }
  ~HeldIds() {
    // Runs before fEntries is destroyed, so the table never keeps a reference to a freed entry.
    for (auto& e : fEntries) fTable->Unregister(&e->ref);
  }

 private:
  struct Entry {
    uint32_t id;
    OSRef ref;
  };
  // Not owned; the table must outlive this object.
  OSRefRegistry* fTable;
  std::vector<std::unique_ptr<Entry>> fEntries;
};

TEST_F(EventContextTest, TheLastFreeIdIsFoundAndAFullRangeIsAFault) {
  {
    // With 5000 as the only gap, the search has to pass thousands of held IDs before it succeeds.
    HeldIds held(fThread->GetRefTable(), 1024, 8192, /*except=*/5000);
    // Declared after held and so destroyed first, while the held entries are still registered.
    auto s = BoundUdp();
    s->ArmEvents(EV_RE);
    EXPECT_EQ(s->GetUniqueID(), 5000u);
    Poke(s.get());
    EXPECT_TRUE(s->WaitForCalls(1));
  }
  {
    HeldIds held(fThread->GetRefTable(), 1024, 8192, /*except=*/0);
    // 8192 - 1024 + 1 = 7169 IDs, counting both ends.
    ASSERT_EQ(fThread->GetRefTable()->GetNumRefsInTable(), 7169u);
    auto s = BoundUdp();
    s->ArmEvents(EV_RE);
    // Arming in a full range must report exactly one fault and leave the context unwatched with ID
    // 0.
    const auto faults = socktest::TakeAsserts();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("_Assert: CommonUtilitiesLib/EventContext"), std::string::npos) << faults[0];
    EXPECT_EQ(s->GetUniqueID(), 0u);
    EXPECT_FALSE(s->IsWatching());
  }
  EXPECT_EQ(fThread->GetRefTable()->GetNumRefsInTable(), 0u);
}

TEST_F(EventContextTest, AReportForAClosedContextIsDroppedWithoutACall) {
  auto closed = BoundUdp();
  closed->ArmEvents(EV_RE);
  // Read before closing, because CloseDescriptor resets the ID to 0.
  const uint32_t staleId = closed->GetUniqueID();
  closed->CloseDescriptor();
  EXPECT_EQ(closed->GetUniqueID(), 0u);
  EXPECT_EQ(closed->GetSocketFD(), -1);

  // A readiness report still in flight for the old id: here a fresh socket armed under it.
  auto other = BoundUdp();
  // The request pairs the descriptor of other with the ID of closed, so a real readiness report
  // arrives under an ID that no context holds any more.
  EventRequest stale;
  stale.fType = EV_FD;
  stale.fDescriptor = other->GetSocketFD();
  stale.fUniqueID = staleId;
  ASSERT_EQ(WatchSocket(&stale, EV_RE), 0);
  Poke(other.get());

  // The thread keeps dispatching afterwards: a live context still gets its report.
  auto live = BoundUdp();
  live->ArmEvents(EV_RE);
  Poke(live.get());
  ASSERT_TRUE(live->WaitForCalls(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stale report may come last
  EXPECT_EQ(closed->Calls(), 0);
  // other was never armed through ArmEvents, so the report must not reach it by way of its
  // descriptor either.
  EXPECT_EQ(other->Calls(), 0);
}

// OnReady that blocks until the test lets it go.
class SlowContext : public UDPSocket {
 public:
  using UDPSocket::UDPSocket;
  // Called here while the override and the atomics still exist; by the time a base destructor
  // runs, the object is no longer a SlowContext.
  ~SlowContext() override { Cleanup(); }
  void OnReady(uint32_t) override {
    fEntered.store(true);
    while (!fRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fLeft.store(true);
  }
  // A handshake with the test: OnReady sets fEntered, waits for fRelease and sets fLeft just
  // before returning.
  std::atomic<bool> fEntered{false};
  std::atomic<bool> fRelease{false};
  std::atomic<bool> fLeft{false};
};

TEST_F(EventContextTest, CloseDescriptorWaitsForARunningOnReady) {
  SlowContext s(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(s.Open(), 0);
  ASSERT_EQ(s.Bind(kLoopback, 0), 0);
  s.ArmEvents(EV_RE);
  Poke(&s);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(socktest::kWaitMsec);
  while (!s.fEntered.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(s.fEntered.load());

  std::atomic<bool> closed{false};
  bool onReadyDoneAtClose = false;
  // Closing needs its own thread: it is expected to block until fRelease is set, which the test
  // thread does further down.
  std::thread closer([&] {
    s.CloseDescriptor();
    // Sampled as soon as the close returns, so it tells whether OnReady had finished by then. A
    // plain bool is enough, as the test reads it only after the join.
    onReadyDoneAtClose = s.fLeft.load();
    closed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMsec));
  EXPECT_FALSE(closed.load());
  s.fRelease.store(true);
  closer.join();
  EXPECT_TRUE(onReadyDoneAtClose);
  EXPECT_EQ(s.GetSocketFD(), -1);
}

bool DescriptorOpen(int fd) {
  // F_GETFD changes nothing and fails for a number that is not an open descriptor.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST_F(EventContextTest, DestructionClosesOnlyWithAutoCloseAndAlwaysUnregisters) {
  OSRefRegistry* table = fThread->GetRefTable();
  int fd;
  {
    auto s = BoundUdp();
    s->ArmEvents(EV_RE);
    fd = s->GetSocketFD();
    EXPECT_EQ(table->GetNumRefsInTable(), 1u);
  }
  // Checked right after the scope, since a later open could be given the same descriptor number.
  EXPECT_FALSE(DescriptorOpen(fd));
  EXPECT_EQ(table->GetNumRefsInTable(), 0u);

  uint16_t port;
  {
    auto s = BoundUdp();
    s->SetAutoClose(false);
    s->ArmEvents(EV_RE);
    fd = s->GetSocketFD();
    // Noted while the object exists; the datagram below is sent to the port after its context is
    // gone.
    port = s->GetLocalPort();
  }
  EXPECT_TRUE(DescriptorOpen(fd));
  EXPECT_EQ(table->GetNumRefsInTable(), 0u);
  // The kept socket no longer reports to anyone: a live context still works alongside.
  UDPSocket from(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(from.Open(), 0);
  ASSERT_EQ(from.SendTo(kLoopback, port, "x", 1), 0);
  auto live = BoundUdp();
  live->ArmEvents(EV_RE);
  Poke(live.get());
  EXPECT_TRUE(live->WaitForCalls(1));
  ::close(fd);
}

TEST_F(EventContextTest, AReopenedContextRegistersAgain) {
  auto s = BoundUdp();
  s->ArmEvents(EV_RE);
  s->CloseDescriptor();
  // The close gave up the descriptor and with it the binding, so both steps are repeated before
  // arming.
  ASSERT_EQ(s->Open(), 0);
  ASSERT_EQ(s->Bind(kLoopback, 0), 0);
  s->ArmEvents(EV_RE);
  // Which ID comes next is left open; only 0 would mean that the context is not registered.
  EXPECT_NE(s->GetUniqueID(), 0u);
  Poke(s.get());
  EXPECT_TRUE(s->WaitForCalls(1));
}

TEST_F(EventContextTest, WithoutAnEventThreadArmingDoesNothing) {
  // Removed before the socket is created, so the context finds no event thread at any point of its
  // life up to the checks.
  SocketEventThread::SetInstance(nullptr);
  RecordingUdp s(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(s.GetEventThread(), nullptr);
  s.ArmEvents(EV_RE);
  EXPECT_FALSE(s.IsWatching());
  EXPECT_EQ(s.GetUniqueID(), 0u);
  EXPECT_EQ(fThread->GetRefTable()->GetNumRefsInTable(), 0u);
  // Puts the fixture's thread back as the shared instance.
  SocketEventThread::SetInstance(fThread);
}

// A task that records the bits of each Run.
class ReadTask : public Task {
 public:
  int64_t Run() override {
    // Taken once per Run and stored, so fRuns keeps one entry for each call.
    const uint32_t events = TakeEvents();
    std::lock_guard<std::mutex> g(fLock);
    fRuns.push_back(events);
    fCond.notify_all();
    return 0;
  }
  bool WaitForRuns(size_t n) {
    std::unique_lock<std::mutex> g(fLock);
    // The predicate looks at the stored runs, so a Run that came before the wait still counts; the
    // result is false on a time-out.
    return fCond.wait_for(g, std::chrono::milliseconds(socktest::kWaitMsec),
                          [&] { return fRuns.size() >= n; });
  }
  std::mutex fLock;
  std::condition_variable fCond;
  std::vector<uint32_t> fRuns;
};

TEST_F(EventContextTest, DefaultOnReadySignalsTheTaskWithRead) {
  TaskThreadGroup::Start(1);
  auto* task = new ReadTask();
  {
    // The inner scope destroys the socket before the task it signals.
    UDPSocket s(task, Socket::kNonBlockingSocketType);
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Bind(kLoopback, 0), 0);
    // A UDP socket with an empty send queue is writable at once, so the report comes without a
    // Poke.
    s.ArmEvents(EV_RE | EV_WR);  // any readiness class reaches the task as a read
    ASSERT_TRUE(task->WaitForRuns(1));
    {
      // Another Run may append to fRuns at the same time, so reading it needs the lock.
      std::lock_guard<std::mutex> g(task->fLock);
      EXPECT_EQ(task->fRuns[0], static_cast<uint32_t>(Task::kTaskEventRead));
    }
  }
  // The task threads are stopped before the delete, so none can still be inside Run.
  TaskThreadGroup::Stop();
  delete task;
}

TEST(SocketEventThreadLifetime, DestructionWakesTheWaitInsteadOfTimingOut) {
  OSThread::Initialize();
  auto* thread = new SocketEventThread();
  SocketEventThread::SetInstance(thread);
  thread->SetRunning(true);
  thread->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block in the wait
  // Timed around the delete alone, since the destructor is what has to wake and join the thread.
  const auto start = std::chrono::steady_clock::now();
  delete thread;
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(SocketEventThread::GetInstance(), nullptr);
  // The bounded join gives up after 2000 ms; a woken thread ends long before.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
