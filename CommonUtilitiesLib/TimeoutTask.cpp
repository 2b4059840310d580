/*
 * Keeps timeout records in a queue that one scanning task walks, signalling the task of each
 * record whose deadline has passed. Arm and Rearm only store new times and do not wake the
 * scanner, so a changed deadline is noticed at the next scan. An expired record stays queued and
 * is signalled again on each scan until it is rearmed, disarmed or destroyed.
 */
#include "CommonUtilitiesLib/TimeoutTask.h"

#include <atomic>
#include <mutex>

#include "CommonUtilitiesLib/OS.h"
#include "platform/assert.h"

namespace {
std::atomic<TimeoutScanTask*> sScanner{nullptr};
std::once_flag sScannerOnce;
}  // namespace

// A record without a task is still scanned; its expiries reach nobody.
TimeoutTask::TimeoutTask(Task* task, int64_t intervalMsec) : fTask(task), fQueueElem(this) {
  Arm(intervalMsec);
  TimeoutScanTask::Initialize();
  TimeoutScanTask* scanner = TimeoutScanTask::Get();
  OSMutexLocker locker(&scanner->fMutex);
  scanner->fQueue.Put(&fQueueElem);
}

TimeoutTask::~TimeoutTask() {
  TimeoutScanTask* scanner = TimeoutScanTask::Get();
  OSMutexLocker locker(scanner ? &scanner->fMutex : nullptr);
  fQueueElem.Remove();
}

void TimeoutTask::Arm(int64_t intervalMsec) {
  fInterval.store(intervalMsec);
  // Interval 0 disarms: Run skips a deadline of 0.
  fDeadline.store(intervalMsec == 0 ? 0 : OS::NowMsec() + intervalMsec);
}

void TimeoutTask::Rearm() {
  int64_t deadline = OS::NowMsec() + fInterval.load();
  QOR_ASSERT(deadline > 0);
  fDeadline.store(deadline);
}

TimeoutScanTask::TimeoutScanTask() {
  SetName("TimeoutTask");
}

void TimeoutScanTask::Initialize() {
  std::call_once(sScannerOnce, [] { sScanner.store(new TimeoutScanTask); });
  // A scanner already waiting for its next scan ignores this; one whose wake-up a stop of
  // the task threads abandoned starts scanning again.
  sScanner.load()->Signal(kTaskEventStart);
}

TimeoutScanTask* TimeoutScanTask::Get() {
  return sScanner.load();
}

int64_t TimeoutScanTask::Run() {
  int64_t next = kMaxScanIntervalMsec;
  {
    // Held for the whole walk, so a record's destructor waits and cannot unlink it while the scan
    // is using it.
    OSMutexLocker locker(&fMutex);
    int64_t now = OS::NowMsec();
    for (OSQueueIter it(&fQueue); !it.IsDone(); it.Next()) {
      TimeoutTask* r = static_cast<TimeoutTask*>(it.GetCurrent()->GetEnclosingObject());
      int64_t deadline = r->fDeadline.load();
      if (deadline > 0 && now >= deadline) {
        if (r->fTask != nullptr) r->fTask->Signal(kTaskEventTimeout);
      } else {
        int64_t d = deadline - now;
        // The nearest coming deadline shortens the wait; disarmed records give a negative d and do
        // not affect it.
        if (d > 0 && r->fInterval.load() > 0 && next > d) next = d + kScanSlackMsec;
      }
    }
  }
  TakeEvents();
  return next;
}
