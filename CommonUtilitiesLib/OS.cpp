/*
 * Extends a 32-bit millisecond tick to 64 bits by counting its wraps, then shifts it by two
 * anchors that Initialize sets once. The last extended tick is shared state, guarded by
 * sClockMutex once that exists.
 */
#include "CommonUtilitiesLib/OS.h"

#include <atomic>
#include <mutex>

#include "CommonUtilitiesLib/OSMutex.h"
#include "platform/os.h"

namespace {

int64_t sInitialTick = 0;
int64_t sWallClockAtStartMsec = 0;
int64_t sLastExtendedTick = 0;
int64_t sWrapAmount = int64_t{1} << 32;
// Created last by Initialize; until then NowMsec runs unlocked.
std::atomic<OSMutex*> sClockMutex{nullptr};
std::once_flag sInitOnce;

}  // namespace

void OS::Initialize() {
  std::call_once(sInitOnce, [] {
    sWrapAmount = int64_t{1} << 32;
    sLastExtendedTick = 0;
    sInitialTick = 0;
    sWallClockAtStartMsec = 0;
    // With both anchors at 0 NowMsec returns the extended tick itself.
    sInitialTick = NowMsec();
    sWallClockAtStartMsec = plat::WallClockSeconds() * 1000;
    sClockMutex.store(new OSMutex);
  });
}

int64_t OS::NowMsec() {
  OSMutexLocker locker(sClockMutex.load());
  int64_t tick = static_cast<int64_t>(plat::TickCount32());
  int64_t extended = (sLastExtendedTick & ~int64_t{0xFFFFFFFF}) | tick;
  // A tick below the previous one means the counter wrapped: after 0xFFFFFFF0, a tick of 0x10
  // becomes 0x100000010. Calls must come more often than one wrap, about 49.7 days, or a wrap goes
  // unnoticed.
  if (extended < sLastExtendedTick) extended += sWrapAmount;
  sLastExtendedTick = extended;
  return (extended - sInitialTick) + sWallClockAtStartMsec;
}

int64_t OS::StartupWallClockMsec() {
  return sWallClockAtStartMsec;
}
