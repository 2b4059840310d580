/*
 * Builds locks, events, threads, per-thread slots and clocks on the C++ library, pthreads and
 * Linux calls. An event keeps its counters under a mutex, so a Set is either assigned to a waiter
 * or left pending. A thread and its owner share one state block, which lets Join give up after a
 * timeout while the thread runs on. Ticks come from a replaceable source.
 */
#include "platform/os.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {

struct CriticalSection::Impl {
  std::mutex m;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() {
  impl_->m.lock();
}
void CriticalSection::Leave() {
  impl_->m.unlock();
}
bool CriticalSection::TryEnter() {
  return impl_->m.try_lock();
}

// As with the Windows event: a Set while threads wait releases one of them at once (so n
// Sets release n waiters); a Set while nobody waits stays pending for the next Wait.
struct AutoResetEvent::Impl {
  std::mutex m;
  std::condition_variable cv;
  bool signaled = false;
  uint32_t waiters = 0;   // threads inside Wait
  uint32_t releases = 0;  // Sets handed to waiters and not yet taken (<= waiters)
};

AutoResetEvent::AutoResetEvent() : impl_(std::make_unique<Impl>()) {}
AutoResetEvent::~AutoResetEvent() = default;

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Waiters beyond the releases already handed out still need one. With two waiters and one
    // release outstanding, a second Set raises releases to 2; a third finds no one left and stays
    // pending.
    if (impl_->waiters > impl_->releases) {
      ++impl_->releases;
    } else {
      // A flag, not a count: several Sets with nobody waiting let just one later Wait through.
      impl_->signaled = true;
      return;
    }
  }
  impl_->cv.notify_one();
}

WaitResult AutoResetEvent::Wait(int64_t timeoutMsec) {
  std::unique_lock<std::mutex> g(impl_->m);
  if (impl_->signaled) {
    impl_->signaled = false;
    return WaitResult::kSignaled;
  }
  ++impl_->waiters;
  // Testing the count rather than the wake-up itself makes spurious wake-ups harmless.
  auto released = [this] { return impl_->releases > 0; };
  bool got = true;
  if (timeoutMsec < 0) {
    impl_->cv.wait(g, released);
  } else {
    got = impl_->cv.wait_for(g, std::chrono::milliseconds(timeoutMsec), released);
  }
  --impl_->waiters;
  // A timeout is reported only if releases is 0 at that moment, so a Set that arrives right at the
  // deadline is still taken and releases never exceeds waiters.
  if (!got) return WaitResult::kTimedOut;
  --impl_->releases;
  return WaitResult::kSignaled;
}

uint32_t CurrentThreadId() {
  // The system call runs once per thread; later calls read the cached value.
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

struct Thread::Impl {
  std::thread thread;
  std::function<void()> body;
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  std::atomic<uint32_t> id{0};
};

Thread::Thread() = default;

Thread::~Thread() {
  if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

bool Thread::Start(std::function<void()> body) {
  // impl_ is never cleared, so an object starts at most one thread, even after Join.
  if (impl_) return false;
  auto impl = std::make_shared<Impl>();
  impl->body = std::move(body);
  try {
    // The thread keeps its own reference so a detached thread never touches freed state.
    impl->thread = std::thread([impl] {
      impl->id = CurrentThreadId();
      impl->body();
      std::lock_guard<std::mutex> g(impl->m);
      impl->done = true;
      impl->done_cv.notify_all();
    });
  } catch (...) {
    // impl_ is still empty here, so after a failed creation Start may be tried again.
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool Thread::Join(int64_t timeoutMsec) {
  if (!impl_ || !impl_->thread.joinable()) return true;
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // a thread cannot wait for itself
    return false;
  }
  bool finished;
  {
    std::unique_lock<std::mutex> g(impl_->m);
    auto isDone = [this] { return impl_->done; };
    if (timeoutMsec < 0) {
      impl_->done_cv.wait(g, isDone);
      finished = true;
    } else {
      finished = impl_->done_cv.wait_for(g, std::chrono::milliseconds(timeoutMsec), isDone);
    }
  }
  if (finished) {
    // done is already set, so this waits only for the last few steps of the thread function.
    impl_->thread.join();
  } else {
    impl_->thread.detach();
  }
  return finished;
}

bool Thread::Started() const {
  return impl_ != nullptr;
}
uint32_t Thread::Id() const {
  return impl_ ? impl_->id.load() : 0;
}

ThreadLocalSlot::ThreadLocalSlot() {
  pthread_key_t key;
  // No destructor is registered, so values left in the slot are not freed when a thread ends.
  pthread_key_create(&key, nullptr);
  key_ = static_cast<unsigned>(key);
}
ThreadLocalSlot::~ThreadLocalSlot() {
  pthread_key_delete(static_cast<pthread_key_t>(key_));
}
void ThreadLocalSlot::Set(void* value) {
  pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}
void* ThreadLocalSlot::Get() const {
  return pthread_getspecific(static_cast<pthread_key_t>(key_));
}

namespace {
std::atomic<TickSource> g_tickSource{nullptr};

uint32_t MonotonicTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Dropping the upper bits makes the wrap: 4294967301 ms becomes 5.
  return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t TickCount32() {
  TickSource source = g_tickSource.load(std::memory_order_acquire);
  return source ? source() : MonotonicTick();
}

void SetTickSourceForTest(TickSource source) {
  g_tickSource.store(source, std::memory_order_release);
}

int64_t WallClockSeconds() {
  return static_cast<int64_t>(::time(nullptr));
}

void SleepMsec(int64_t msec) {
  // Zero and negative times give up the processor once instead of sleeping.
  if (msec <= 0) {
    std::this_thread::yield();
    return;
  }
  timespec ts{static_cast<time_t>(msec / 1000), static_cast<long>((msec % 1000) * 1000000)};
  // nanosleep stores the unslept time back into ts, so a signal does not shorten or restart the
  // sleep.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

}  // namespace plat
