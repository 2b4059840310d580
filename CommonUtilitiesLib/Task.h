// Cooperative tasks. A Task owns no thread: Signal posts event bits and queues it on a
// TaskThread, which calls Run; the delay Run returns decides what happens next (< 0 the
// task is deleted, 0 it goes idle, > 0 it runs again after that many milliseconds).
#pragma once

#include <atomic>
#include <cstdint>

#include "CommonUtilitiesLib/OSHeap.h"
#include "CommonUtilitiesLib/OSQueue.h"
#include "CommonUtilitiesLib/OSReadWriteLock.h"
#include "CommonUtilitiesLib/OSThread.h"

class TaskThread;

class Task {
 public:
  enum : uint32_t {
    kTaskEventKill = 0x1,
    kTaskEventIdle = 0x2,
    kTaskEventStart = 0x4,
    kTaskEventTimeout = 0x8,
    kTaskEventRead = 0x10,
    kTaskAlive = 0x80000000,
  };
  enum : uint32_t { kNameSize = 48 };

  Task();
  // Leaves whatever signal queue still holds it.
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Returns the delay in milliseconds before the next run; see the class comment.
  virtual int64_t Run() = 0;

  void Signal(uint32_t events);
  // The pending event bits without kTaskAlive; they are cleared.
  uint32_t TakeEvents();
  // "live_" + name, cut to kNameSize - 1 characters. Null leaves the name alone.
  void SetName(const char* name);
  bool Valid() const;
  static bool Valid(const Task* task) { return task != nullptr && task->Valid(); }
  const char* GetName() const { return fTaskName; }

  // The next Run happens on this thread (null: any). Cleared before every Run.
  void SetTaskThread(TaskThread* thread) { fUseThisThread.store(thread); }
  // Asks for the next Run on the task thread that calls this (from inside Run).
  void ForceSameThread();
  // The next Run holds the task group's lock for writing instead of reading.
  void SetExclusiveRun() { fWriteLock.store(true); }

  // Pending word including kTaskAlive, for diagnostics.
  uint32_t GetEventsForTest() const;

 private:
  friend class TaskThread;

  // Left behind by a stopped thread: pending events stay, the alive mark goes.
  void Abandon();

  char fTaskName[kNameSize];
  uint32_t fEvents = 0;
  // Read by signalling threads while the running thread clears it.
  std::atomic<TaskThread*> fUseThisThread{nullptr};
  std::atomic<bool> fWriteLock{false};
  OSHeapEntry fTimerHeapElem;
  OSQueueLink fTaskQueueElem;
};

class TaskThread : public OSThread {
 public:
  enum : uint32_t { kHeapCapacity = 1024 };
  // An idle thread wakes at least this often.
  static constexpr int64_t kMinWaitMsec = 10;

  TaskThread();
  ~TaskThread() override;

  void Entry() override;

 private:
  friend class Task;
  friend class TaskThreadGroup;

  Task* WaitForTask();

  OSHeap fHeap;
  OSBlockingQueue fTaskQueue;
};

class TaskThreadGroup {
 public:
  // Only when no threads exist.
  static void Start(uint32_t count);
  // Stops and destroys every thread. Tasks still queued or waiting for a delay are
  // abandoned, not run; a later signal queues them on threads started again.
  static void Stop();

  static uint32_t GetNumThreads() { return sNumThreads; }
  static TaskThread* GetThread(uint32_t index) { return index < sNumThreads ? sThreads[index] : nullptr; }
  // Every Run holds it: shared normally, exclusive for an exclusive run.
  static OSReadWriteLock* GetRunLock();

 private:
  friend class Task;

  static TaskThread** sThreads;
  static uint32_t sNumThreads;
  static uint32_t sThreadPicker;
};
