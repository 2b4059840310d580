/*
 * Pairs an auto-reset event with a count of waiting threads, which tells Broadcast how often to
 * set the event.
 */
#include "CommonUtilitiesLib/OSCond.h"

#include "CommonUtilitiesLib/OSAtomic.h"
#include "platform/assert.h"

void OSCond::Wait(OSMutex* m, int64_t timeoutMsec) {
  // Counted before the mutex is released, so a Broadcast made under that mutex includes this
  // thread.
  AtomicAdd(&fWaiters, 1);
  if (m) m->Unlock();
  plat::WaitResult r = fEvent.Wait(timeoutMsec > 0 ? timeoutMsec : -1);
  AtomicAdd(&fWaiters, -1);
  if (m) m->Lock();
  QOR_ASSERT(r == plat::WaitResult::kSignaled || r == plat::WaitResult::kTimedOut);
}

void OSCond::Signal() {
  fEvent.Set();
}

void OSCond::Broadcast() {
  uint32_t n = AtomicLoad(&fWaiters);
  for (uint32_t i = 0; i < n; ++i) fEvent.Set();
}

uint32_t OSCond::GetWaiters() const {
  return AtomicLoad(&fWaiters);
}
