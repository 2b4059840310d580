/*
 * Adapts one shared plat::EventSource to the EventRequest calls, translating masks on the way in
 * and error numbers on the way out. WatchSocket arms a descriptor, WaitSocketEvent reports it, and
 * RearmSocket must follow before it is reported again.
 */
#include "CommonUtilitiesLib/ev.h"

#include <cerrno>

#include "platform/assert.h"
#include "platform/event_source.h"
#include "platform/socket_errors.h"

namespace {

// Bits are tested independently: EV_RE | EV_WR (0x3) gives both flags, 0 gives none.
uint32_t ToReadiness(uint32_t mask) {
  uint32_t readiness = 0;
  if (mask & EV_RE) readiness |= plat::kReadinessRead;
  if (mask & EV_WR) readiness |= plat::kReadinessWrite;
  return readiness;
}

}  // namespace

plat::EventSource& SocketEventSource() {
  // A local static is initialized once even if several threads arrive together, so they all share
  // one source.
  static plat::EventSource* source = [] {
    auto* s = new plat::EventSource();
    QOR_ASSERT(s->Valid());
    return s;
  }();
  return *source;
}

int WatchSocket(EventRequest* request, uint32_t mask) {
  QOR_ASSERT(request != nullptr);
  if (request == nullptr) return plat::SocketErrorFromErrno(EINVAL);
  const int err = SocketEventSource().Watch(request->fDescriptor, request->fUniqueID, ToReadiness(mask));
  return plat::SocketErrorFromErrno(err);
}

int RearmSocket(EventRequest* request, uint32_t mask) {
  QOR_ASSERT(request != nullptr);
  if (request == nullptr) return plat::SocketErrorFromErrno(EINVAL);
  const int err = SocketEventSource().Rearm(request->fDescriptor, request->fUniqueID, ToReadiness(mask));
  return plat::SocketErrorFromErrno(err);
}

int WaitSocketEvent(EventRequest* request) {
  QOR_ASSERT(request != nullptr);
  if (request == nullptr) return plat::SocketErrorFromErrno(EINVAL);
  plat::Readiness ready;
  const int err = SocketEventSource().Wait(&ready, -1);
  // On failure or a wake-up the request keeps its old contents.
  if (err != 0) return plat::SocketErrorFromErrno(err);
  request->fType = EV_FD;
  request->fDescriptor = ready.fd;
  request->fUniqueID = ready.id;
  // Write readiness is reported as EV_RE too, so the mask cannot tell the two apart.
  request->fEventMask = EV_RE;
  return 0;
}

int ForgetSocket(int descriptor) {
  SocketEventSource().Forget(descriptor);
  return 0;
}

void WakeSocketEventWait() {
  SocketEventSource().Wake();
}
