// Tasks that can ask for a kTaskEventIdle after a delay without returning that delay from
// Run: the process-wide IdleTimerThread keeps their wake-up times.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSHeap.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/OSThread.h"
#include "CommonUtilitiesLib/Task.h"

class IdleTask;

class IdleTimerThread : public OSThread {
 public:
  enum : uint32_t { kHeapCapacity = 1024 };

  IdleTimerThread();
  ~IdleTimerThread() override;

  // Nothing happens when the task already waits.
  void ScheduleIdle(IdleTask* task, int64_t delayMsec);
  void CancelIdle(IdleTask* task);
  uint32_t GetNumWaiting();

  void Entry() override;

  // Creates and starts the process-wide thread once.
  static void Initialize();
  // Stops and destroys it.
  static void Release();
  static IdleTimerThread* Get();

 private:
  OSHeap fIdleHeap;
  OSMutex fMutex;
  OSCond fCond;
};

class IdleTask : public Task {
 public:
  IdleTask();
  ~IdleTask() override;

  // kTaskEventIdle after delayMsec (needs IdleTimerThread::Initialize).
  void ScheduleIdle(int64_t delayMsec);
  void CancelIdle();

 private:
  friend class IdleTimerThread;
  OSHeapEntry fIdleElem;
};
