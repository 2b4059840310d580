// Time-out records. Each record names a task and a deadline; the process-wide scanner
// signals kTaskEventTimeout to the task of every expired record, on every scan, until the
// owner re-arms it.
#pragma once

#include <atomic>
#include <cstdint>

#include "CommonUtilitiesLib/IdleTask.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/OSQueue.h"

class Task;

class TimeoutTask {
 public:
  // An interval of 0 leaves the record disarmed. Creates the scanner on first use, so the
  // task threads must already run.
  TimeoutTask(Task* task, int64_t intervalMsec);
  // Leaves the scanner's list.
  ~TimeoutTask();
  TimeoutTask(const TimeoutTask&) = delete;
  TimeoutTask& operator=(const TimeoutTask&) = delete;

  // Sets the interval; deadline = now + interval, or 0 (disarmed) for an interval of 0.
  void Arm(int64_t intervalMsec);
  // Deadline = now + interval.
  void Rearm();

  Task* GetTask() const { return fTask; }
  int64_t GetDeadline() const { return fDeadline.load(); }
  int64_t GetInterval() const { return fInterval.load(); }

 private:
  friend class TimeoutScanTask;

  Task* fTask;
  // Written by the owner, read by the scanner without a common lock.
  std::atomic<int64_t> fDeadline{0};
  std::atomic<int64_t> fInterval{0};
  OSQueueLink fQueueElem;
};

class TimeoutScanTask : public IdleTask {
 public:
  // The longest time between two scans.
  static constexpr int64_t kMaxScanIntervalMsec = 2000;
  // A record due sooner is scanned this long after its deadline.
  static constexpr int64_t kScanSlackMsec = 1000;

  // Creates the single scanner on the first call; every call signals it, so a scanner left
  // behind by stopped task threads runs again once they are started anew.
  static void Initialize();
  static TimeoutScanTask* Get();

  int64_t Run() override;

 private:
  friend class TimeoutTask;
  TimeoutScanTask();

  OSMutex fMutex;
  OSQueue fQueue;
};
