// Reader/writer lock in which waiting writers go before new readers.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"

class OSReadWriteLock {
 public:
  enum : int { kTaken = 0, kBusy = 16 };

  OSReadWriteLock() = default;
  OSReadWriteLock(const OSReadWriteLock&) = delete;
  OSReadWriteLock& operator=(const OSReadWriteLock&) = delete;

  void LockShared();
  void LockExclusive();
  // Releases whichever side the caller holds.
  void Unlock();
  // 0 when taken, 16 when not.
  int TryLockShared();
  int TryLockExclusive();

  // -1 held by a writer, 0 free, n > 0 held by n readers.
  int32_t GetState();
  uint32_t GetWaitingWriters();
  uint32_t GetWaitingReaders();
  int32_t GetActiveReaders();

 private:
  // A reader re-checks at least this often even if a wake-up went astray.
  static constexpr int64_t kReaderWaitMsec = 0x0FFFFFFF;

  OSMutex fMutex;
  OSCond fReadersCond;
  OSCond fWritersCond;
  int32_t fState = 0;
  uint32_t fWaitingWriters = 0;
  uint32_t fWaitingReaders = 0;
  int32_t fActiveReaders = 0;
};
