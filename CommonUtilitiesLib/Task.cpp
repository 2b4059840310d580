#include "CommonUtilitiesLib/Task.h"

#include <cstdio>

#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/OSAtomic.h"
#include "platform/assert.h"

TaskThread** TaskThreadGroup::sThreads = nullptr;
uint32_t TaskThreadGroup::sNumThreads = 0;
uint32_t TaskThreadGroup::sThreadPicker = 0;

// Never destroyed: a task thread may still hold it while the process exits.
OSReadWriteLock* TaskThreadGroup::GetRunLock() {
  static OSReadWriteLock* lock = new OSReadWriteLock;
  return lock;
}

namespace {
constexpr char kLivePrefix[] = "live_";
constexpr size_t kLivePrefixLen = sizeof(kLivePrefix) - 1;
}  // namespace

Task::Task() : fTimerHeapElem(this), fTaskQueueElem(this) {
  SetName("unknown");
}

Task::~Task() {
  fTaskQueueElem.Remove();
}

void Task::SetName(const char* name) {
  if (name == nullptr) return;
  // snprintf cuts at kNameSize - 1 characters and terminates.
  std::snprintf(fTaskName, sizeof(fTaskName), "%s%s", kLivePrefix, name);
}

bool Task::Valid() const {
  for (size_t i = 0; i < kLivePrefixLen; ++i)
    if (fTaskName[i] != kLivePrefix[i]) return false;
  return true;
}

void Task::Signal(uint32_t events) {
  if (!Valid()) return;
  uint32_t old = AtomicOr(&fEvents, events | kTaskAlive);
  // Already queued, running or waiting for its delay: it sees the bits on its next Run.
  if (old & kTaskAlive) return;
  uint32_t count = __atomic_load_n(&TaskThreadGroup::sNumThreads, __ATOMIC_SEQ_CST);
  if (count == 0) return;
  TaskThread* thread = fUseThisThread.load();
  if (thread == nullptr) {
    uint32_t index = AtomicAdd(&TaskThreadGroup::sThreadPicker, 1) % count;
    thread = TaskThreadGroup::sThreads[index];
  }
  thread->fTaskQueue.Put(&fTaskQueueElem);
}

uint32_t Task::TakeEvents() {
  uint32_t events = AtomicLoad(&fEvents) & ~static_cast<uint32_t>(kTaskAlive);
  AtomicAdd(&fEvents, -static_cast<int32_t>(events));
  return events;
}

void Task::ForceSameThread() {
  fUseThisThread.store(dynamic_cast<TaskThread*>(OSThread::GetCurrent()));
}

void Task::Abandon() {
  for (;;) {
    const uint32_t events = AtomicLoad(&fEvents);
    if (AtomicCompareStore(events, events & ~static_cast<uint32_t>(kTaskAlive), &fEvents)) return;
  }
}

uint32_t Task::GetEventsForTest() const {
  return AtomicLoad(&fEvents);
}

TaskThread::TaskThread() : fHeap(kHeapCapacity) {}

TaskThread::~TaskThread() {
  SendStopRequest();
  fTaskQueue.GetCond()->Signal();
  Join();
  // Detach abandoned tasks so that deleting them later does not touch freed memory, and
  // drop their alive mark so a signal after the threads are started again queues them.
  while (OSQueueLink* link = fTaskQueue.Take()) static_cast<Task*>(link->GetEnclosingObject())->Abandon();
  while (OSHeapEntry* entry = fHeap.PopMin()) static_cast<Task*>(entry->GetEnclosingObject())->Abandon();
}

Task* TaskThread::WaitForTask() {
  for (;;) {
    int64_t now = OS::NowMsec();
    OSHeapEntry* min = fHeap.Min();
    if (min != nullptr && min->GetValue() <= now)
      return static_cast<Task*>(fHeap.PopMin()->GetEnclosingObject());

    int64_t timeout = min != nullptr ? min->GetValue() - now : 0;
    if (timeout < kMinWaitMsec) timeout = kMinWaitMsec;

    OSQueueLink* link = fTaskQueue.TakeWaiting(this, timeout);
    if (link != nullptr) return static_cast<Task*>(link->GetEnclosingObject());
    if (IsStopRequested()) return nullptr;
  }
}

void TaskThread::Entry() {
  OSReadWriteLock* runLock = TaskThreadGroup::GetRunLock();
  for (;;) {
    Task* task = WaitForTask();
    if (!Task::Valid(task)) return;

    for (;;) {
      task->fUseThisThread.store(nullptr);
      int64_t delay;
      if (task->fWriteLock) {
        runLock->LockExclusive();
        delay = task->Run();
        task->fWriteLock = false;
        runLock->Unlock();
      } else {
        runLock->LockShared();
        delay = task->Run();
        runLock->Unlock();
      }

      if (delay < 0) {
        task->fTaskName[0] = 'D';
        delete task;
        break;
      }
      if (delay == 0) {
        // Goes idle only if nothing arrived during Run; otherwise run it again at once.
        if (AtomicCompareStore(Task::kTaskAlive, 0, &task->fEvents)) break;
        continue;
      }
      task->fTimerHeapElem.SetValue(OS::NowMsec() + delay);
      fHeap.Insert(&task->fTimerHeapElem);
      AtomicOr(&task->fEvents, Task::kTaskEventIdle);
      break;
    }
  }
}

void TaskThreadGroup::Start(uint32_t count) {
  if (sThreads != nullptr || sNumThreads != 0 || count == 0) return;
  TaskThread** threads = new TaskThread*[count];
  for (uint32_t i = 0; i < count; ++i) threads[i] = new TaskThread;
  sThreads = threads;
  for (uint32_t i = 0; i < count; ++i) threads[i]->Start();
  // Published last so Signal never sees a thread slot that is not filled yet.
  __atomic_store_n(&sNumThreads, count, __ATOMIC_SEQ_CST);
}

void TaskThreadGroup::Stop() {
  uint32_t count = sNumThreads;
  if (sThreads == nullptr) return;
  // New signals stop being queued before the threads go away.
  __atomic_store_n(&sNumThreads, 0, __ATOMIC_SEQ_CST);
  for (uint32_t i = 0; i < count; ++i) sThreads[i]->SendStopRequest();
  for (uint32_t i = 0; i < count; ++i) sThreads[i]->fTaskQueue.GetCond()->Signal();
  for (uint32_t i = 0; i < count; ++i) delete sThreads[i];
  delete[] sThreads;
  sThreads = nullptr;
}
