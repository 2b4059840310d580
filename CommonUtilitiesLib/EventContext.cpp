#include "CommonUtilitiesLib/EventContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "CommonUtilitiesLib/OSAtomic.h"
#include "CommonUtilitiesLib/StrPtrLen.h"
#include "CommonUtilitiesLib/Task.h"
#include "platform/assert.h"
#include "platform/os.h"
#include "platform/socket_errors.h"

uint32_t EventContext::sUniqueID = EventContext::kFirstUniqueID;
std::atomic<SocketEventThread*> SocketEventThread::sInstance{nullptr};

namespace {

// Registry key of an id: its 4 bytes as they sit in memory.
StrPtrLen IdKey(uint32_t* id) {
  return StrPtrLen(reinterpret_cast<char*>(id), sizeof(uint32_t));
}

}  // namespace

EventContext::EventContext(Task* task) : EventContext(task, SocketEventThread::GetInstance()) {}

EventContext::EventContext(Task* task, SocketEventThread* thread) : fEventThread(thread), fTask(task) {}

EventContext::~EventContext() {
  Cleanup();
}

void EventContext::Cleanup() {
  if (fAutoCleanup) {
    CloseDescriptor();
  } else if (fUniqueID != 0) {
    // The owner keeps the socket, but no report may reach a destroyed context.
    Unregister();
    ForgetSocket(fFileDesc);
    fUniqueID = 0;
    fWatchEventCalled = false;
  }
}

uint32_t EventContext::NextUniqueID() {
  // The id doubles as a message number on the original platform, which must be >= 1024.
  if (AtomicCompareStore(kLastUniqueID, kFirstUniqueID, &sUniqueID)) return kFirstUniqueID;
  return AtomicAdd(&sUniqueID, 1);
}

void EventContext::SetUniqueIDCounterForTest(uint32_t value) {
  AtomicSwap(&sUniqueID, value);
}

void EventContext::SetNonBlocking(int descriptor) {
  fFileDesc = descriptor;
  const int flags = ::fcntl(descriptor, F_GETFL, 0);
  const int rc = flags < 0 ? -1 : ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  QOR_ASSERTV(rc == 0, errno);
}

bool EventContext::Register() {
  OSRefRegistry* table = fEventThread->GetRefTable();
  for (;;) {
    fUniqueID = NextUniqueID();
    fRef.Set(IdKey(&fUniqueID), this);
    if (table->Register(&fRef) == 0) return true;

    // The id is held. Accept it only when the holder is this very context.
    uint32_t probe = fUniqueID;
    OSRef* holder = table->Lookup(IdKey(&probe));
    const bool mine = holder != nullptr && holder->GetObject() == this;
    if (holder != nullptr) table->Release(holder);
    if (mine) return true;

    if (table->GetNumRefsInTable() >= kUniqueIDRange) {
      // Every id is taken: no free id will ever come from more tries.
      QOR_ASSERT(false);
      fUniqueID = 0;
      return false;
    }
  }
}

void EventContext::Unregister() {
  if (fEventThread != nullptr) fEventThread->GetRefTable()->Unregister(&fRef);
}

void EventContext::ArmEvents(uint32_t mask) {
  if (fEventThread == nullptr) return;

  if (fWatchEventCalled) {
    fEventReq.fEventMask = mask;
    const int err = RearmSocket(&fEventReq, mask);
    QOR_ASSERTV(err == 0, err);
    return;
  }

  if (!Register()) return;

  fEventReq = EventRequest{};
  fEventReq.fType = EV_FD;
  fEventReq.fDescriptor = fFileDesc;
  fEventReq.fEventMask = mask;
  fEventReq.fUniqueID = fUniqueID;
  fWatchEventCalled = true;
  const int err = WatchSocket(&fEventReq, mask);
  QOR_ASSERTV(err == 0, err);
}

void EventContext::CloseDescriptor() {
  if (fFileDesc != -1) {
    if (fUniqueID != 0) {
      // Waits until no dispatch holds the entry, so OnReady is never running (or called
      // again) for this context once the socket is closed.
      Unregister();
      ForgetSocket(fFileDesc);
    }
    const int rc = ::close(fFileDesc);
    QOR_ASSERTV(rc == 0, errno);
  }
  fFileDesc = -1;
  fUniqueID = 0;
  // A later Open on this object starts over with a fresh registration.
  fWatchEventCalled = false;
}

void EventContext::OnReady(uint32_t /*eventBits*/) {
  if (fTask != nullptr) fTask->Signal(Task::kTaskEventRead);
}

SocketEventThread::SocketEventThread() = default;

SocketEventThread::~SocketEventThread() {
  SocketEventThread* self = this;
  sInstance.compare_exchange_strong(self, nullptr);
  fRunning.store(false);
  WakeSocketEventWait();
  Join();
}

void SocketEventThread::SetInstance(SocketEventThread* thread) {
  sInstance.store(thread);
}

SocketEventThread* SocketEventThread::GetInstance() {
  return sInstance.load();
}

void SocketEventThread::Entry() {
  EventRequest request;
  for (;;) {
    int err = 4;
    while (err == 4) {
      if (!fRunning.load()) return;
      request = EventRequest{};
      const int r = WaitSocketEvent(&request);
      if (!fRunning.load()) return;
      err = r >= 0 ? r : plat::LastSocketError();
    }
    if (err != 0) {
      QOR_ASSERTV(false, err);
      // A broken wait fails again at once; pause so a handler that returns is not flooded.
      plat::SleepMsec(10);
    }

    if (request.fUniqueID != 0) {
      uint32_t id = request.fUniqueID;
      OSRef* ref = fRefTable.Lookup(IdKey(&id));
      if (ref != nullptr) {
        // The held lookup makes CloseDescriptor wait until OnReady returns.
        static_cast<EventContext*>(ref->GetObject())->OnReady(request.fEventMask);
        fRefTable.Release(ref);
      }
    }
  }
}
