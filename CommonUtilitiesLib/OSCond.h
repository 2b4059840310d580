// Condition over an auto-reset event: a Signal given while nobody waits stays pending for
// the next Wait. Broadcast sets the event once per thread inside a wait.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSMutex.h"
#include "platform/os.h"

class OSCond {
 public:
  OSCond() = default;
  ~OSCond() = default;
  OSCond(const OSCond&) = delete;
  OSCond& operator=(const OSCond&) = delete;

  // The caller holds m; one level of it is released while waiting. timeoutMsec <= 0
  // waits without limit.
  void Wait(OSMutex* m, int64_t timeoutMsec = 0);
  void Signal();
  void Broadcast();

  uint32_t GetWaiters() const;

 private:
  plat::AutoResetEvent fEvent;
  uint32_t fWaiters = 0;
};
