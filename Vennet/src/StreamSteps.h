// Pieces shared by the UDP and the TCP delivery of streams.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "protocol/VennetProto.h"

class Camera;
class Server;
class ServerEngine;
class Vennet;

namespace vnstream {

// The server's dotted address as a host-order number (0 when it is not dotted text).
uint32_t ServerAddress(const Server* server);

// The camera of a channel (compared in its low 16 bits), or null.
Camera* FindCamera(Vennet* facade, int32_t channel);
// The server hosting a channel's camera with a reference taken; null when there is no such
// camera or it has no server.
Server* HostServerOf(Vennet* facade, int32_t channel);
void ReleaseServer(Vennet* facade, Server* server);

// Sends one control command and waits for its reply with facadeMutex released. Returns the
// classified reply, or the send error, which also goes to *sendError (0 when it was sent).
int SendAndWait(ServerEngine* engine, OSMutex* facadeMutex, OSCond* cond, VennetProto::PROTO_CMD cmd,
                const char* waitLog, int* sendError, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

// Holds a mutex once; Unlock may come early, and the scope end never unlocks twice (a
// caller's own level of a recursive mutex must survive).
class HeldOnce {
 public:
  explicit HeldOnce(OSMutex* m) : fMutex(m) { fMutex->Lock(); }
  ~HeldOnce() { Unlock(); }
  HeldOnce(const HeldOnce&) = delete;
  HeldOnce& operator=(const HeldOnce&) = delete;
  void Unlock() {
    if (fHeld) fMutex->Unlock();
    fHeld = false;
  }

 private:
  OSMutex* fMutex;
  bool fHeld = true;
};

}  // namespace vnstream
