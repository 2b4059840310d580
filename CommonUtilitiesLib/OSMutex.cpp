/*
 * Adds recursion to a plain critical section: the owner id shows whether the caller already holds
 * it, and fCount, changed only by the owner, tells when to let go.
 */
#include "CommonUtilitiesLib/OSMutex.h"

void OSMutex::Lock() {
  uint32_t me = plat::CurrentThreadId();
  if (fOwner.load(std::memory_order_acquire) == me) {
    ++fCount;
    return;
  }
  fLock.Enter();
  fOwner.store(me, std::memory_order_release);
  fCount = 1;
}

void OSMutex::Unlock() {
  if (fOwner.load(std::memory_order_acquire) != plat::CurrentThreadId()) return;
  if (--fCount == 0) {
    // Cleared before Leave; afterwards it could overwrite the id stored by the next owner.
    fOwner.store(0, std::memory_order_release);
    fLock.Leave();
  }
}

bool OSMutex::TryLock() {
  uint32_t me = plat::CurrentThreadId();
  if (fOwner.load(std::memory_order_acquire) == me) {
    ++fCount;
    return true;
  }
  if (!fLock.TryEnter()) return false;
  fOwner.store(me, std::memory_order_release);
  fCount = 1;
  return true;
}
