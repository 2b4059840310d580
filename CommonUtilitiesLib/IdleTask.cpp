/*
 * Delayed wake-ups run through one thread that sleeps until the smallest key in a min-heap falls
 * due, then signals the task that owns the entry. Callers add and cancel entries under fMutex,
 * which the thread gives up only while it waits. Initialize has to run before a task schedules
 * itself.
 */
#include "CommonUtilitiesLib/IdleTask.h"

#include <atomic>
#include <mutex>

#include "CommonUtilitiesLib/OS.h"
#include "platform/assert.h"

namespace {
std::atomic<IdleTimerThread*> sIdleThread{nullptr};
std::mutex sIdleThreadLifecycle;
}  // namespace

IdleTimerThread::IdleTimerThread() : fIdleHeap(kHeapCapacity) {}

IdleTimerThread::~IdleTimerThread() {
  // The stop is requested before the signal so that the woken loop finds it. A signal sent before
  // the thread waits stays pending, so it is not lost.
  SendStopRequest();
  {
    OSMutexLocker locker(&fMutex);
    fCond.Signal();
  }
  Join();
}

void IdleTimerThread::ScheduleIdle(IdleTask* task, int64_t delayMsec) {
  OSMutexLocker locker(&fMutex);
  if (task->fIdleElem.IsMemberOfAnyHeap()) return;
  task->fIdleElem.SetValue(OS::NowMsec() + delayMsec);
  fIdleHeap.Insert(&task->fIdleElem);
  // The new entry may be due before the one the thread is sleeping for, so it must wake and work
  // out its wait again.
  fCond.Signal();
}

void IdleTimerThread::CancelIdle(IdleTask* task) {
  OSMutexLocker locker(&fMutex);
  fIdleHeap.Remove(&task->fIdleElem);
}

uint32_t IdleTimerThread::GetNumWaiting() {
  OSMutexLocker locker(&fMutex);
  return fIdleHeap.CurrentHeapSize();
}

void IdleTimerThread::Entry() {
  OSMutexLocker locker(&fMutex);
  while (!IsStopRequested()) {
    if (fIdleHeap.CurrentHeapSize() == 0) fCond.Wait(&fMutex, 0);
    if (IsStopRequested()) break;

    int64_t now = OS::NowMsec();
    while (fIdleHeap.CurrentHeapSize() > 0 && fIdleHeap.Min()->GetValue() <= now) {
      // Popping ends heap membership, so the task can be scheduled again. Signalling under fMutex
      // means CancelIdle cannot return while this thread is still using the task.
      OSHeapEntry* e = fIdleHeap.PopMin();
      static_cast<IdleTask*>(e->GetEnclosingObject())->Signal(Task::kTaskEventIdle);
    }
    if (fIdleHeap.CurrentHeapSize() > 0) {
      // Entries due by now are gone, so a key of 1250 at now 1000 waits 250. A wait of 0 would
      // mean no time limit.
      int64_t wait = fIdleHeap.Min()->GetValue() - now;
      QOR_ASSERT(wait > 0);
      fCond.Wait(&fMutex, wait);
    }
  }
}

void IdleTimerThread::Initialize() {
  std::lock_guard<std::mutex> guard(sIdleThreadLifecycle);
  if (sIdleThread.load() != nullptr) return;
  IdleTimerThread* thread = new IdleTimerThread;
  thread->Start();
  sIdleThread.store(thread);
}

void IdleTimerThread::Release() {
  std::lock_guard<std::mutex> guard(sIdleThreadLifecycle);
  IdleTimerThread* thread = sIdleThread.exchange(nullptr);
  delete thread;
}

IdleTimerThread* IdleTimerThread::Get() {
  return sIdleThread.load();
}

IdleTask::IdleTask() : fIdleElem(this) {
  SetName("IdleTask");
}

IdleTask::~IdleTask() {
  CancelIdle();
}

void IdleTask::ScheduleIdle(int64_t delayMsec) {
  IdleTimerThread* thread = IdleTimerThread::Get();
  QOR_ASSERT(thread != nullptr);
  if (thread) thread->ScheduleIdle(this, delayMsec);
}

void IdleTask::CancelIdle() {
  IdleTimerThread* thread = IdleTimerThread::Get();
  if (thread) thread->CancelIdle(this);
}
