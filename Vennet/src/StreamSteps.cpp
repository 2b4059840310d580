/*
 * Finds the server behind a channel and runs one command and reply on its control session. A
 * server from HostServerOf carries a reference that must go back through ReleaseServer.
 */
#include "StreamSteps.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "ServerEngine.h"
#include "vennet/Vennet.h"

namespace vnstream {

uint32_t ServerAddress(const Server* server) {
  in_addr addr;
  // Octets 1, 2, 3, 4 give 0x01020304.
  if (server == nullptr || ::inet_pton(AF_INET, server->GetIp(), &addr) != 1) return 0;
  return ntohl(addr.s_addr);
}

Camera* FindCamera(Vennet* facade, int32_t channel) {
  CameraPool* cameras = facade->GetCameraPool();
  return cameras != nullptr ? cameras->Find(channel) : nullptr;
}

Server* HostServerOf(Vennet* facade, int32_t channel) {
  Camera* camera = FindCamera(facade, channel);
  return camera != nullptr ? camera->GetHostServer() : nullptr;
}

void ReleaseServer(Vennet* facade, Server* server) {
  if (server == nullptr) return;
  ServerPool* pool = facade->GetServerPool();
  if (pool != nullptr) {
    pool->Release(server);
  } else {
    server->DecrRefCount();
  }
}

int SendAndWait(ServerEngine* engine, OSMutex* facadeMutex, OSCond* cond, VennetProto::PROTO_CMD cmd,
                const char* waitLog, int* sendError, const char* format, ...) {
  char text[VennetProto::PROTO_MAX_LINE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const int32_t seq = VennetProto::NextSeqNum();
  // The text is already formatted; passing it as the format would make a percent sign in it a
  // conversion.
  const int err = engine->SendCmd(cmd, seq, "%s", text);
  *sendError = err;
  if (err != 0) return err;
  if (waitLog != nullptr) ServerLinkLogWrite(2, waitLog, seq);
  // The wait's own outcome is not examined: TakeReply decides by sequence number, whether the
  // condition was signalled or the time ran out.
  cond->Wait(facadeMutex, Vennet::Timings().replyWaitMsec);
  return engine->TakeReply(seq);
}

}  // namespace vnstream
