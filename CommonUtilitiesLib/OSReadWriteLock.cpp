/*
 * Many readers or one writer share the lock, tracked in fState: -1 for a writer, 0 for free, n for
 * n readers. fMutex guards the counters only briefly and is not held while the caller owns the
 * lock.
 */
#include "CommonUtilitiesLib/OSReadWriteLock.h"

// Waiting writers hold back new readers, so a thread must not take a second shared lock while
// holding one: with a writer queued, each would wait for the other.
void OSReadWriteLock::LockShared() {
  OSMutexLocker locker(&fMutex);
  ++fWaitingReaders;
  while (fState < 0 || fWaitingWriters > 0) fReadersCond.Wait(&fMutex, kReaderWaitMsec);
  --fWaitingReaders;
  ++fState;
  fActiveReaders = fState;
}

void OSReadWriteLock::LockExclusive() {
  OSMutexLocker locker(&fMutex);
  ++fWaitingWriters;
  while (fState != 0) fWritersCond.Wait(&fMutex, 0);
  --fWaitingWriters;
  fState = -1;
  fActiveReaders = 0;
}

void OSReadWriteLock::Unlock() {
  OSMutexLocker locker(&fMutex);
  if (fState < 0) {
    fState = 0;
    // Readers are woken only when no writer waits, because they would go back to waiting
    // otherwise.
    if (fWaitingWriters == 0)
      fReadersCond.Broadcast();
    else
      fWritersCond.Signal();
  } else {
    --fState;
    if (fState <= 0) {
      fState = 0;
      fWritersCond.Signal();
    }
  }
  fActiveReaders = fState;
}

int OSReadWriteLock::TryLockShared() {
  OSMutexLocker locker(&fMutex);
  if (fState < 0 || fWaitingWriters > 0) return kBusy;
  ++fState;
  fActiveReaders = fState;
  return kTaken;
}

int OSReadWriteLock::TryLockExclusive() {
  OSMutexLocker locker(&fMutex);
  // Checks only fState, so it can succeed ahead of writers already waiting.
  if (fState != 0) return kBusy;
  fState = -1;
  fActiveReaders = 0;
  return kTaken;
}

int32_t OSReadWriteLock::GetState() {
  OSMutexLocker locker(&fMutex);
  return fState;
}

uint32_t OSReadWriteLock::GetWaitingWriters() {
  OSMutexLocker locker(&fMutex);
  return fWaitingWriters;
}

uint32_t OSReadWriteLock::GetWaitingReaders() {
  OSMutexLocker locker(&fMutex);
  return fWaitingReaders;
}

int32_t OSReadWriteLock::GetActiveReaders() {
  OSMutexLocker locker(&fMutex);
  return fActiveReaders;
}
