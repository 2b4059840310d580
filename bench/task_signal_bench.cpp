// Signals through one TaskThread, counted by completed Runs: every iteration waits until
// the Run its signal caused has happened, so coalesced signals cannot inflate the figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/Task.h"

namespace {

class CountingTask : public Task {
 public:
  int64_t Run() override {
    TakeEvents();
    fRuns.fetch_add(1, std::memory_order_release);
    return 0;
  }
  uint64_t Runs() const { return fRuns.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> fRuns{0};
};

void WaitForRuns(const CountingTask& task, uint64_t n) {
  while (task.Runs() < n) std::this_thread::yield();
}

void WaitIdle(const CountingTask& task) {
  while (task.GetEventsForTest() != 0) std::this_thread::yield();
}

// One task: signal, then wait for its Run (a full round trip through the thread).
void BM_SignalToRun(benchmark::State& state) {
  OS::Initialize();
  TaskThreadGroup::Start(1);
  CountingTask task;
  uint64_t expected = 0;
  for (auto _ : state) {
    task.Signal(Task::kTaskEventRead);
    WaitForRuns(task, ++expected);
  }
  WaitIdle(task);
  state.SetItemsProcessed(static_cast<int64_t>(task.Runs()));
  state.counters["runs"] = static_cast<double>(task.Runs());
  TaskThreadGroup::Stop();
}
BENCHMARK(BM_SignalToRun)->UseRealTime();

// A burst: signal N distinct tasks, wait until each has run once.
void BM_SignalBurst(benchmark::State& state) {
  OS::Initialize();
  TaskThreadGroup::Start(1);
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<CountingTask>> tasks;
  for (size_t i = 0; i < n; ++i) tasks.push_back(std::make_unique<CountingTask>());
  uint64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (auto& t : tasks) t->Signal(Task::kTaskEventRead);
    for (auto& t : tasks) WaitForRuns(*t, round);
  }
  uint64_t runs = 0;
  for (auto& t : tasks) {
    WaitIdle(*t);
    runs += t->Runs();
  }
  state.SetItemsProcessed(static_cast<int64_t>(runs));
  state.counters["runs"] = static_cast<double>(runs);
  TaskThreadGroup::Stop();
}
BENCHMARK(BM_SignalBurst)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
