// Intrusive FIFO queues: the link lives inside the queued object, so queueing never
// allocates. Not locked by itself except OSBlockingQueue.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"

class OSQueue;
class OSThread;

class OSQueueLink {
 public:
  explicit OSQueueLink(void* enclosingObject = nullptr) : fEnclosingObject(enclosingObject) {}
  // Leaves its queue, if any.
  ~OSQueueLink();
  OSQueueLink(const OSQueueLink&) = delete;
  OSQueueLink& operator=(const OSQueueLink&) = delete;

  void* GetEnclosingObject() const { return fEnclosingObject; }
  OSQueue* InQueue() const { return fQueue; }
  OSQueueLink* Next() const { return fNext; }
  OSQueueLink* Prev() const { return fPrev; }
  // Leaves the queue that holds it (no locking).
  void Remove();

 private:
  friend class OSQueue;
  OSQueueLink* fNext = nullptr;
  OSQueueLink* fPrev = nullptr;
  OSQueue* fQueue = nullptr;
  void* const fEnclosingObject;
};

class OSQueue {
 public:
  OSQueue();
  ~OSQueue();
  OSQueue(const OSQueue&) = delete;
  OSQueue& operator=(const OSQueue&) = delete;

  // Putting a link that is already here does nothing; one held by another queue is a fault.
  void Put(OSQueueLink* link);
  // The oldest link, or null.
  OSQueueLink* Take();
  // Only a link held by this queue is removed.
  void Remove(OSQueueLink* link);
  uint32_t GetLength() const { return fLength; }

  // Newest end; the iterator walks from here to the oldest.
  OSQueueLink* GetHead() const { return fLength ? fSentinel.fNext : nullptr; }
  // Oldest end.
  OSQueueLink* GetTail() const { return fLength ? fSentinel.fPrev : nullptr; }
  const OSQueueLink* GetSentinel() const { return &fSentinel; }

 private:
  OSQueueLink fSentinel;
  uint32_t fLength = 0;
};

// Walks a queue from the most recently put link to the oldest. The current link may be
// removed before Next() only if the caller saved its successor; do not change the queue
// otherwise while iterating.
class OSQueueIter {
 public:
  explicit OSQueueIter(OSQueue* q) : fQueue(q), fCurrent(q->GetHead()) {}
  OSQueueLink* GetCurrent() const { return fCurrent; }
  void Next();
  bool IsDone() const { return fCurrent == nullptr; }
  void Reset() { fCurrent = fQueue->GetHead(); }

 private:
  OSQueue* fQueue;
  OSQueueLink* fCurrent;
};

// A queue with its own lock and a condition to wait for links.
class OSBlockingQueue {
 public:
  OSBlockingQueue() = default;
  OSBlockingQueue(const OSBlockingQueue&) = delete;
  OSBlockingQueue& operator=(const OSBlockingQueue&) = delete;

  void Put(OSQueueLink* link);
  // Waits once (timeoutMsec <= 0: without limit) when empty, then takes the oldest link or
  // returns null. The caller decides what null means.
  OSQueueLink* TakeWaiting(OSThread* thread, int64_t timeoutMsec);
  OSQueueLink* Take();
  // Removes a link under the queue's lock.
  void Remove(OSQueueLink* link);
  uint32_t GetLength();

  OSCond* GetCond() { return &fCond; }
  OSQueue* GetQueue() { return &fQueue; }

 private:
  OSCond fCond;
  OSMutex fMutex;
  OSQueue fQueue;
};
