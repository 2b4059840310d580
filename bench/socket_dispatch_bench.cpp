// Readiness dispatches per second with 1,000 armed loopback sockets. Every socket holds an
// unread datagram, so each re-arm makes it ready again at once and the event thread never
// runs dry; a dispatch is counted in OnReady itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/EventContext.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/UDPSocket.h"

namespace {

constexpr int kSockets = 1000;
constexpr uint32_t kLoopback = 0x7F000001;

// Shared by every socket of a run: the dispatch count and the point the bench waits for.
struct Counter {
  std::atomic<uint64_t> dispatches{0};
  std::atomic<uint64_t> target{UINT64_MAX};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable cond;

  void Count() {
    const uint64_t n = dispatches.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n >= target.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> g(lock);
      cond.notify_all();
    }
  }
  void WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> g(lock);
    target.store(n);
    cond.wait(g, [&] { return dispatches.load() >= n; });
  }
};

enum class Rearm { kInOnReady, kInTaskRun };

class ReArmTask;

class BenchSocket : public UDPSocket {
 public:
  BenchSocket(Task* task, Counter* counter, Rearm mode)
      : UDPSocket(task, kNonBlockingSocketType), fCounter(counter), fMode(mode) {}
  ~BenchSocket() override { Cleanup(); }
  void OnReady(uint32_t bits) override {
    fCounter->Count();
    if (fCounter->stopping.load(std::memory_order_relaxed)) return;
    if (fMode == Rearm::kInOnReady) {
      ArmEvents(EV_RE);
    } else {
      UDPSocket::OnReady(bits);  // signal the task, which re-arms from its Run
    }
  }

 private:
  Counter* fCounter;
  Rearm fMode;
};

// What a session task does after a read report: drain (here: nothing to drain, the
// datagram is left in place on purpose) and re-arm.
class ReArmTask : public Task {
 public:
  ReArmTask(Counter* counter) : fCounter(counter) {}
  int64_t Run() override {
    TakeEvents();
    if (fSocket != nullptr && !fCounter->stopping.load(std::memory_order_relaxed)) fSocket->ArmEvents(EV_RE);
    return 0;
  }
  BenchSocket* fSocket = nullptr;

 private:
  Counter* fCounter;
};

void RunDispatch(benchmark::State& state, Rearm mode) {
  OS::Initialize();
  OSThread::Initialize();
  auto* thread = new SocketEventThread();
  SocketEventThread::SetInstance(thread);
  if (mode == Rearm::kInTaskRun) TaskThreadGroup::Start(1);
  thread->SetRunning(true);
  thread->Start();

  Counter counter;
  std::vector<std::unique_ptr<ReArmTask>> tasks;
  std::vector<std::unique_ptr<BenchSocket>> sockets;
  UDPSocket sender(nullptr, Socket::kNonBlockingSocketType);
  bool ok = sender.Open() == 0;
  for (int i = 0; ok && i < kSockets; ++i) {
    ReArmTask* task = nullptr;
    if (mode == Rearm::kInTaskRun) {
      tasks.push_back(std::make_unique<ReArmTask>(&counter));
      task = tasks.back().get();
    }
    sockets.push_back(std::make_unique<BenchSocket>(task, &counter, mode));
    BenchSocket* s = sockets.back().get();
    if (task != nullptr) task->fSocket = s;
    ok = s->Open() == 0 && s->Bind(kLoopback, 0) == 0 &&
         sender.SendTo(kLoopback, s->GetLocalPort(), "x", 1) == 0;
  }
  if (!ok) state.SkipWithError("could not set up the loopback sockets");

  if (ok) {
    for (auto& s : sockets) s->ArmEvents(EV_RE);
    for (auto _ : state) counter.WaitFor(counter.dispatches.load() + kSockets);
  }

  // Quiesce: no more re-arms, then let in-flight reports and task runs drain.
  counter.stopping.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t counted = counter.dispatches.load();
  if (mode == Rearm::kInTaskRun) TaskThreadGroup::Stop();
  sockets.clear();  // each close waits for a running OnReady of its socket
  delete thread;
  tasks.clear();

  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSockets);
  state.counters["dispatches"] = static_cast<double>(counted);
}

void BM_SocketDispatch_RearmInOnReady(benchmark::State& state) {
  RunDispatch(state, Rearm::kInOnReady);
}
void BM_SocketDispatch_RearmInTaskRun(benchmark::State& state) {
  RunDispatch(state, Rearm::kInTaskRun);
}

BENCHMARK(BM_SocketDispatch_RearmInOnReady)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketDispatch_RearmInTaskRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
