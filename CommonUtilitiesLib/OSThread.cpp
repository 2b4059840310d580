/*
 * Start wraps Entry so that the slot names this object while Entry runs, which GetCurrent and the
 * self-join check in Join rely on.
 */
#include "CommonUtilitiesLib/OSThread.h"

#include "platform/assert.h"

namespace {

plat::ThreadLocalSlot& ThreadSlot() {
  static plat::ThreadLocalSlot* slot = new plat::ThreadLocalSlot;  // outlives every thread
  return *slot;
}

}  // namespace

OSThread::~OSThread() {
  Join();
}

void OSThread::Initialize() {
  (void)ThreadSlot();
}

void OSThread::Start() {
  Initialize();
  bool started = fThread.Start([this] {
    ThreadSlot().Set(this);
    Entry();
    ThreadSlot().Set(nullptr);
  });
  QOR_ASSERT(started);
}

void OSThread::Join() {
  if (fJoined || !fThread.Started()) return;
  if (GetCurrent() == this) return;  // a thread cannot wait for itself
  // Marked before the wait, so a join that times out is not tried again.
  fJoined = true;
  fThread.Join(kJoinMsec);
}

OSThread* OSThread::GetCurrent() {
  return static_cast<OSThread*>(ThreadSlot().Get());
}
