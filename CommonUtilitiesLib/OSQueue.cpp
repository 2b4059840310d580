/*
 * Links form a ring through a sentinel, so adding and removing need no special case for an empty
 * queue. Put inserts after the sentinel and Take removes before it, which gives first in, first
 * out. A link's fQueue names its holder and guards against double insertion or removal from the
 * wrong queue.
 */
#include "CommonUtilitiesLib/OSQueue.h"

#include "platform/assert.h"

OSQueueLink::~OSQueueLink() {
  Remove();
}

void OSQueueLink::Remove() {
  if (fQueue) fQueue->Remove(this);
}

OSQueue::OSQueue() {
  fSentinel.fNext = &fSentinel;
  fSentinel.fPrev = &fSentinel;
}

OSQueue::~OSQueue() {
  // Detach whatever is left so the links do not point at a dead queue.
  while (Take() != nullptr) {
  }
}

void OSQueue::Put(OSQueueLink* link) {
  if (link->fQueue == this) return;
  QOR_ASSERT(link->fQueue == nullptr);
  if (link->fQueue != nullptr) return;
  // After putting A then B, the ring reads sentinel, B, A, sentinel, so Take returns A.
  link->fNext = fSentinel.fNext;
  link->fPrev = &fSentinel;
  fSentinel.fNext->fPrev = link;
  fSentinel.fNext = link;
  link->fQueue = this;
  ++fLength;
}

OSQueueLink* OSQueue::Take() {
  if (fLength == 0) return nullptr;
  OSQueueLink* link = fSentinel.fPrev;
  QOR_ASSERT(link != &fSentinel);
  link->fPrev->fNext = &fSentinel;
  fSentinel.fPrev = link->fPrev;
  link->fNext = link->fPrev = nullptr;
  link->fQueue = nullptr;
  --fLength;
  return link;
}

void OSQueue::Remove(OSQueueLink* link) {
  if (link == nullptr || link->fQueue != this) return;
  link->fPrev->fNext = link->fNext;
  link->fNext->fPrev = link->fPrev;
  link->fNext = link->fPrev = nullptr;
  link->fQueue = nullptr;
  --fLength;
}

void OSQueueIter::Next() {
  if (fCurrent == nullptr) return;
  OSQueueLink* next = fCurrent->Next();
  // A link that has left its queue has a null next pointer, which ends the walk.
  fCurrent = (next == nullptr || next == fQueue->GetSentinel()) ? nullptr : next;
}

void OSBlockingQueue::Put(OSQueueLink* link) {
  {
    OSMutexLocker locker(&fMutex);
    fQueue.Put(link);
  }
  // Signalled after unlocking so the woken thread need not block on fMutex. The signal stays
  // pending if nobody waits.
  fCond.Signal();
}

OSQueueLink* OSBlockingQueue::TakeWaiting(OSThread*, int64_t timeoutMsec) {
  OSMutexLocker locker(&fMutex);
  // Waits once without looping, so a timeout, a leftover signal or another taker can make Take
  // return null.
  if (fQueue.GetLength() == 0) fCond.Wait(&fMutex, timeoutMsec);
  return fQueue.Take();
}

OSQueueLink* OSBlockingQueue::Take() {
  OSMutexLocker locker(&fMutex);
  return fQueue.Take();
}

void OSBlockingQueue::Remove(OSQueueLink* link) {
  OSMutexLocker locker(&fMutex);
  fQueue.Remove(link);
}

uint32_t OSBlockingQueue::GetLength() {
  OSMutexLocker locker(&fMutex);
  return fQueue.GetLength();
}
