// Recursive mutex that remembers its owning thread. Unlock by a thread that does not own
// it has no effect.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

class OSMutex {
 public:
  OSMutex() = default;
  ~OSMutex() = default;
  OSMutex(const OSMutex&) = delete;
  OSMutex& operator=(const OSMutex&) = delete;

  void Lock();
  void Unlock();
  // True when the caller now holds the mutex (recursively too); never blocks.
  bool TryLock();

  // Thread id of the owner, 0 when free.
  uint32_t GetOwner() const { return fOwner.load(std::memory_order_acquire); }
  // Recursion depth; meaningful only to the owner.
  uint32_t GetCount() const { return fCount; }

 private:
  plat::CriticalSection fLock;
  // Read without the lock by threads checking whether they own it.
  std::atomic<uint32_t> fOwner{0};
  uint32_t fCount = 0;
};

// Holds a mutex for a scope. A null mutex makes it do nothing.
class OSMutexLocker {
 public:
  explicit OSMutexLocker(OSMutex* m) : fMutex(m) {
    if (fMutex) fMutex->Lock();
  }
  ~OSMutexLocker() {
    if (fMutex) fMutex->Unlock();
  }
  OSMutexLocker(const OSMutexLocker&) = delete;
  OSMutexLocker& operator=(const OSMutexLocker&) = delete;

  void Lock() {
    if (fMutex) fMutex->Lock();
  }
  void Unlock() {
    if (fMutex) fMutex->Unlock();
  }

 private:
  OSMutex* fMutex;
};
