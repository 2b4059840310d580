/*
 * Runs a callback at a fixed period on its own thread, against absolute monotonic deadlines so
 * that the time a tick takes does not add up as drift. The timer object and the thread share one
 * state block through a shared_ptr; its atomics carry period changes and the stop request to the
 * loop, and the missed count back. The mutex guards the thread handle and the pointer to the
 * block, and is not held while a tick runs.
 */
#include "platform/periodic_timer.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace plat {

namespace {

constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kNanosPerSecond = 1000000000;

int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

void SleepUntil(int64_t deadlineNanos) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNanos / kNanosPerSecond);
  deadline.tv_nsec = static_cast<long>(deadlineNanos % kNanosPerSecond);
  // The deadline is absolute, so a sleep cut short by a signal can simply be repeated.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

struct PeriodicTimer::Shared {
  std::function<void()> tick;
  std::atomic<int> periodMs{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> missed{0};
};

PeriodicTimer::PeriodicTimer() : shared_(std::make_shared<Shared>()) {}

PeriodicTimer::~PeriodicTimer() {
  Stop();
}

bool PeriodicTimer::Start(int periodMs, std::function<void()> tick) {
  if (periodMs <= 0 || !tick) return false;
  std::lock_guard<std::mutex> g(lock_);
  if (thread_.joinable()) return false;
  // A fresh state each run: a thread let go from inside its own tick may still hold the old one.
  auto shared = std::make_shared<Shared>();
  shared->tick = std::move(tick);
  shared->periodMs = periodMs;
  try {
    thread_ = std::thread([shared] { Run(shared); });
  } catch (const std::system_error&) {
    return false;
  }
  // Replaced only once the thread exists; after a failed start the counters of the previous run
  // stay readable.
  shared_ = std::move(shared);
  return true;
}

void PeriodicTimer::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!thread_.joinable()) return;
    shared_->stop = true;
    // Moved out so that the join happens without the lock; a tick calling Period or SetPeriod
    // would otherwise deadlock with it.
    thread = std::move(thread_);
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    // Stop called from within the tick: a thread cannot join itself. Its own copy of the
    // shared_ptr keeps the state alive until Run returns.
    thread.detach();
  } else {
    thread.join();
  }
}

bool PeriodicTimer::SetPeriod(int periodMs) {
  if (periodMs <= 0) return false;
  std::lock_guard<std::mutex> g(lock_);
  shared_->periodMs = periodMs;
  return true;
}

int PeriodicTimer::Period() const {
  std::lock_guard<std::mutex> g(lock_);
  return shared_->periodMs.load();
}

bool PeriodicTimer::Running() const {
  std::lock_guard<std::mutex> g(lock_);
  return thread_.joinable();
}

uint64_t PeriodicTimer::MissedTicks() const {
  std::lock_guard<std::mutex> g(lock_);
  return shared_->missed.load();
}

void PeriodicTimer::Run(const std::shared_ptr<Shared>& shared) {
  int64_t deadline = MonotonicNanos();
  for (;;) {
    // Read once per round, so a new period applies from the next deadline, not to a sleep under
    // way.
    const int64_t period = shared->periodMs.load() * kNanosPerMilli;
    deadline += period;
    SleepUntil(deadline);
    if (shared->stop.load()) return;
    shared->tick();
    if (shared->stop.load()) return;
    // A tick that overran whole periods skips their deadlines instead of firing a burst; the
    // later deadlines stay on the original grid.
    const int64_t late = MonotonicNanos() - deadline;
    if (late >= period) {
      // With a 10 ms period, a deadline at 100 and a tick ending at 135, late is 35 and skipped 3;
      // the deadline moves to 130 and the next tick comes at 140.
      const int64_t skipped = late / period;
      deadline += skipped * period;
      shared->missed += static_cast<uint64_t>(skipped);
    }
  }
}

}  // namespace plat
