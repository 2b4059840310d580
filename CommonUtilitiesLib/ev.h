// The socket event source: one-shot readiness notifications for sockets, each reported
// under the unique id its EventContext chose. One source serves the whole process.
#pragma once

#include <cstdint>

namespace plat {
class EventSource;
}

enum : uint32_t {
  EV_FD = 1,    // the only request type: a file descriptor
  EV_RE = 0x1,  // read: readable data, peer close, incoming connection
  EV_WR = 0x2,  // write: writable, connect completed
};

struct EventRequest {
  uint32_t fType = 0;  // always EV_FD once filled
  int fDescriptor = -1;
  uint32_t fUniqueID = 0;
  uint32_t fEventMask = 0;  // EV_RE | EV_WR; a report always carries EV_RE
};

// Start notifications for request's descriptor under its unique id. Returns 0 or an error
// number of the socket layer's table.
int WatchSocket(EventRequest* request, uint32_t mask);
// The same call, used for every later re-arm.
int RearmSocket(EventRequest* request, uint32_t mask);
// Blocks until one armed descriptor is ready; fills descriptor, id and mask (EV_RE). The
// descriptor stays disarmed until re-armed. Returns 0, or 4 (EINTR) when interrupted or
// woken by WakeSocketEventWait.
int WaitSocketEvent(EventRequest* request);
// Closing the socket ends its notifications; this only drops a leftover registration.
int ForgetSocket(int descriptor);
// Makes a blocked (or the next) WaitSocketEvent return 4; used at shut-down.
void WakeSocketEventWait();

// The process-wide source behind the calls above (created on first use, never destroyed
// so a late event thread never touches a dead one).
plat::EventSource& SocketEventSource();
