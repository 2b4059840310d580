/*
 * Serves the UDP media sockets in the facade's queue from a single task. On a read event
 * ClientTask::Run empties each active socket and hands the datagrams that came from that socket's
 * own server to the registered sink. On a timeout it sends a RECVPORT line to each active camera's
 * media port. Run holds the facade's UDP mutex for its whole walk, and the assignment code takes
 * that same mutex to add, activate or drop sockets. SendKeepAlive sends the same line for one
 * socket from the caller's thread, which must keep the socket alive meanwhile.
 */
#include "UDPSocketProxy.h"

#include <cstring>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/ev.h"
#include "StreamSteps.h"
#include "platform/socket_errors.h"
#include "protocol/VennetProto.h"
#include "vennet/Vennet.h"

namespace {

constexpr uint32_t kMaxDatagram = 2048;

// Builds the keep-alive line; false when the channel's camera is unknown.
bool BuildKeepAlive(Vennet* facade, UDPSocketProxy* socket, char* line, size_t size, Camera** outCamera) {
  CameraPool* cameras = facade->GetCameraPool();
  Camera* camera = cameras != nullptr ? cameras->Find(socket->channelId) : nullptr;
  if (camera == nullptr) return false;
  *outCamera = camera;
  // A formatter result of zero or less counts as failure, so the caller never sends a line that
  // was not built.
  return VennetProto::ProtoFormatCmdN(line, size, VennetProto::RECVPORT, VennetProto::NextSeqNum(),
                                      "sessionID %d channelID %d", camera->sessionId, socket->channelId) > 0;
}

}  // namespace

UDPSocketProxy::UDPSocketProxy(Task* clientTask, int32_t channel, int32_t player, Server* srv)
    : UDPSocket(clientTask, Socket::kNonBlockingSocketType),
      playerIdx(player),
      channelId(channel),
      server(srv),
      queueLink(this) {
  if (server != nullptr) server->IncrRefCount();
}

UDPSocketProxy::~UDPSocketProxy() {
  if (server != nullptr) server->DecrRefCount();
}

int SendKeepAlive(Vennet* facade, UDPSocketProxy* socket) {
  if (facade == nullptr || socket == nullptr || socket->server == nullptr) return -6;
  char line[VennetProto::PROTO_MAX_LINE];
  Camera* camera = nullptr;
  if (!BuildKeepAlive(facade, socket, line, sizeof line, &camera)) return -6;
  // The length leaves out the terminator, so the datagram carries only the text.
  const uint32_t length = static_cast<uint32_t>(std::strlen(line));
  return socket->SendTo(vnstream::ServerAddress(socket->server), static_cast<uint16_t>(camera->mediaPort),
                        line, length);
}

ClientTask::ClientTask() : fTimeoutTask(this, Vennet::Timings().keepAliveMsec) {
  SetName("ClientTask");
}

ClientTask::~ClientTask() = default;

int64_t ClientTask::Run() {
  const uint32_t events = TakeEvents();
  ServerLinkLogWrite(1, "Enter the function ClientTask::Run() with events %d.", static_cast<int>(events));
  const bool readEvent = (events & kTaskEventRead) != 0;
  const bool timeoutEvent = (events & kTaskEventTimeout) != 0;
  // Initialize signals a start event after creating the task; with neither a read nor a timeout it
  // ends here.
  if (!readEvent && !timeoutEvent) return 0;

  Vennet* facade = Vennet::Instance();
  // The task exists before the first GetInstance creates the facade, so a run without one is
  // normal.
  if (facade == nullptr || facade->GetSocketQueue() == nullptr) return 0;

  // Held through the sends and sink calls too: a socket leaves the queue under this mutex before
  // it is deleted, so no link in the walk can vanish. A slow sink delays assignments.
  OSMutexLocker locker(facade->GetUdpMutex());
  OSQueue* queue = facade->GetSocketQueue();
  bool rearmed = false;
  // One byte more than the largest packet, so a longer datagram shows as cut.
  uint8_t buffer[kMaxDatagram + 1];

  for (OSQueueLink* link = queue->GetTail(); link != nullptr && link != queue->GetSentinel();
       link = link->Prev()) {
    UDPSocketProxy* socket = static_cast<UDPSocketProxy*>(link->GetEnclosingObject());
    // RunUdpAssignment sets active once START succeeds and arms the socket then, so skipping it
    // here loses no event.
    if (!socket->active) {
      if (readEvent) ServerLinkLogWrite(2, "Now, the udp port is inactive, process the read event later.");
      continue;
    }

    if (timeoutEvent) {
      char line[VennetProto::PROTO_MAX_LINE];
      Camera* camera = nullptr;
      if (socket->server == nullptr || !BuildKeepAlive(facade, socket, line, sizeof line, &camera)) {
        ServerLinkLogWrite(4, "Camera Info is null.");
        continue;
      }
      ServerLinkLogWrite(2, "Send cmd %s to server %s::%d.", line, socket->server->GetIp(),
                         camera->mediaPort);
      const int err =
          socket->SendTo(vnstream::ServerAddress(socket->server), static_cast<uint16_t>(camera->mediaPort),
                         line, static_cast<uint32_t>(std::strlen(line)));
      if (err != 0) ServerLinkLogWrite(4, "Send cmd %s failed with error %d.", line, plat::LastSocketError());
      // One timer covers all sockets, so a pass rearms it once, however many keep-alives it sends.
      if (!rearmed) {
        fTimeoutTask.Rearm();
        rearmed = true;
      }
    }

    if (!readEvent) continue;
    // Reads until RecvFrom reports an error, which on this non-blocking socket includes having
    // nothing left to read.
    for (;;) {
      uint32_t fromAddr = 0;
      uint16_t fromPort = 0;
      uint32_t length = 0;
      if (socket->RecvFrom(&fromAddr, &fromPort, buffer, sizeof buffer, &length) != 0) break;

      // The socket's own reference keeps its server alive while it is examined.
      Server* server = socket->server;
      if (server == nullptr) {
        ServerLinkLogWrite(3, "NULL == pstServer.");
        continue;
      }
      const uint32_t serverAddr = vnstream::ServerAddress(server);
      // Only the address is compared; the sender's port may be any.
      if (fromAddr != serverAddr) {
        ServerLinkLogWrite(0, "Recv Vid Data from IP %d, Server Ip is %d. So discard it.",
                           static_cast<int>(fromAddr), static_cast<int>(serverAddr));
      } else if (length > kMaxDatagram) {
        // A 3000-byte datagram is cut to the 2049 bytes of the buffer, and 2049 > 2048 drops it;
        // one of exactly 2048 bytes passes whole.
        ServerLinkLogWrite(4, "ClientTask: datagram over %u bytes from port %u dropped.", kMaxDatagram,
                           fromPort);
      } else {
        // Fetched for each datagram, so a changed sink applies from the next one; a null sink
        // discards the data.
        RTPStreamSinkFunc sink = facade->GetRTPStreamSinkFunc();
        if (sink != nullptr) sink(socket->playerIdx, buffer, static_cast<int32_t>(length));
      }
    }
    // Asks for the next read event only once the socket has been emptied.
    socket->ArmEvents(EV_RE);
  }
  return 0;
}
