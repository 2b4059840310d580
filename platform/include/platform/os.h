// Thread, lock, event and clock primitives that stand in for the Windows kernel services
// the system was written against. Small and exact: callers above rely on these semantics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// Non-recursive mutual exclusion (the "critical section" under OSMutex, which tracks
// recursion itself).
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();
  bool TryEnter();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class WaitResult { kSignaled, kTimedOut, kFailed };

// Auto-reset event: Set() releases exactly one waiter, or stays pending until the next
// Wait() when nobody waits. A timeout below 0 waits without limit.
class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;
  void Set();
  WaitResult Wait(int64_t timeoutMsec);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Thread id of the calling thread (never 0).
uint32_t CurrentThreadId();

// A started thread. Join waits a bounded time; a thread not done by then is detached
// and keeps running on its own (the original ends it; we never kill a thread).
class Thread {
 public:
  Thread();
  ~Thread();  // detaches a thread that was not joined
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Returns false when the thread could not be created.
  bool Start(std::function<void()> body);
  // true when the thread ended within timeoutMsec (<0: without limit); the handle is
  // released either way.
  bool Join(int64_t timeoutMsec);
  bool Started() const;
  uint32_t Id() const;  // CurrentThreadId() as seen by the thread, 0 before it runs

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One process-wide thread-local pointer slot per instance.
class ThreadLocalSlot {
 public:
  ThreadLocalSlot();
  ~ThreadLocalSlot();
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;
  void Set(void* value);
  void* Get() const;

 private:
  unsigned key_;
};

// 32-bit millisecond tick of the system (wraps every ~49.7 days like the original).
uint32_t TickCount32();
// Tests replace the tick source to cross a wrap; nullptr restores the monotonic clock.
using TickSource = uint32_t (*)();
void SetTickSourceForTest(TickSource source);

// Seconds since 1970 (wall clock).
int64_t WallClockSeconds();

void SleepMsec(int64_t msec);

}  // namespace plat
