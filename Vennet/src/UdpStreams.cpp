// UDP delivery: one UDPSocketProxy per assigned channel, asked for with CHANNEL and START on
// the control session and ended with QUIT. A socket holds its server; an assignment holds
// the socket while it talks to the server.
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "CameraResource/Camera.h"
#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/ev.h"
#include "ServerEngine.h"
#include "StreamSteps.h"
#include "UDPSocketProxy.h"
#include "platform/os.h"
#include "vennet/Vennet.h"

using vnstream::HeldOnce;
using vnstream::ReleaseServer;
using vnstream::SendAndWait;

namespace {

constexpr uint32_t kUdpRecvBufferKiB = 6144;
constexpr int64_t kKeepAliveGapMsec = 100;

// The oldest socket serving channel or player that has a server. Under the UDP mutex.
UDPSocketProxy* FindUdpSocket(OSQueue* queue, int32_t channel, int32_t player) {
  for (OSQueueLink* link = queue->GetTail(); link != nullptr && link != queue->GetSentinel();
       link = link->Prev()) {
    UDPSocketProxy* socket = static_cast<UDPSocketProxy*>(link->GetEnclosingObject());
    if (socket->channelId != channel && socket->playerIdx != player) continue;
    if (socket->server == nullptr) {
      ServerLinkLogWrite(5, "QorAssignPlayer_UDP::Server is NULL, ERROR!");
      continue;
    }
    return socket;
  }
  return nullptr;
}

// Takes a socket out of the queue for good. Under the UDP mutex; true when nobody uses it
// any more, so the caller deletes it (outside the mutex).
bool DropLocked(OSQueue* queue, UDPSocketProxy* socket) {
  if (!socket->dropped) queue->Remove(&socket->queueLink);
  socket->dropped = true;
  return socket->users == 0;
}

}  // namespace

int Vennet::QorAssignPlayer_UDP(int32_t channel, int32_t player) {
  ServerLinkLogWrite(2, "QorAssignPlayer_UDP::Enter the assign fuction, channel is %d, player id is %d.",
                     channel, player);
  UDPSocketProxy* socket = nullptr;
  {
    OSMutexLocker udpLocker(fUdpMutex);
    socket = FindUdpSocket(fSocketQueue, channel, player);
    if (socket == nullptr) {
      if (player == -1 || channel < 1) return 0;
      Camera* camera = vnstream::FindCamera(this, channel);
      if (camera == nullptr) return -6;
      Server* server = camera->GetHostServer();
      if (server == nullptr) {
        ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Server is NULL, ERROR!");
        return -11;
      }
      if (!server->IsActive()) {
        ServerLinkLogWrite(2, "Server is in inactive state, return directly.");
        ReleaseServer(this, server);
        return -11;
      }
      socket = CreateUDPSocketProxy(channel, player, server);
      ReleaseServer(this, server);  // the socket holds its own reference
      if (socket == nullptr) {
        ServerLinkLogWrite(2, "QorAssignPlayer_UDP::No memory.");
        return -5;
      }
      fSocketQueue->Put(&socket->queueLink);
    }
    ++socket->users;
  }
  return RunUdpAssignment(socket, channel, player);
}

int Vennet::UpdateUdpPlayer(int32_t channel, int32_t oldPlayer, int32_t newPlayer) {
  OSMutexLocker udpLocker(fUdpMutex);
  UDPSocketProxy* socket = FindUdpSocket(fSocketQueue, channel, oldPlayer);
  if (socket == nullptr) return -6;
  socket->playerIdx = newPlayer;
  return 0;
}

bool Vennet::ReturnUdpSocket(UDPSocketProxy* socket, bool drop) {
  bool last = false;
  bool kept = false;
  {
    OSMutexLocker udpLocker(fUdpMutex);
    --socket->users;
    if (drop) DropLocked(fSocketQueue, socket);
    kept = !socket->dropped;
    last = socket->dropped && socket->users == 0;
  }
  if (last) delete socket;
  return kept;
}

// Talks to the server about a socket the caller holds: player -1 ends its stream (the socket
// goes whatever the server says), any other asks for channel on it (new, or reused for its
// player or channel).
int Vennet::RunUdpAssignment(UDPSocketProxy* socket, int32_t channel, int32_t player) {
  HeldOnce facadeLocker(fMutex);
  auto drop = [&](int result, const char* deleteLog) {
    ServerLinkLogWrite(2, deleteLog, socket->port);
    facadeLocker.Unlock();
    ReturnUdpSocket(socket, true);
    return result;
  };
  auto* engine = dynamic_cast<ServerEngine*>(socket->server);
  if (engine == nullptr || !engine->IsActive()) {
    ServerLinkLogWrite(2, "QorAssignPlayer_UDP::Server is in inactive state, return directly.");
    return drop(0, "QorAssignPlayer_UDP::1: Delete UDPSocket with Port %d.");
  }

  int sendError = 0;
  if (player == -1) {
    const int r = SendAndWait(engine, fMutex, &engine->cmdQuitCond, VennetProto::QUIT,
                              "QorAssignPlayer_UDP::Wait quit cond %d.", &sendError, "%d", socket->channelId);
    if (sendError != 0) return drop(sendError, "QorAssignPlayer_UDP::6: Delete UDPSocket with Port %d.");
    if (r == 0) return drop(0, "QorAssignPlayer_UDP::8: Delete UDPSocket with Port %d.");
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to stop to receive channel. %d info.", r);
    return drop(r, "QorAssignPlayer_UDP::7: Delete UDPSocket with Port %d.");
  }

  int r = SendAndWait(engine, fMutex, &engine->mChannelCond, VennetProto::CHANNEL,
                      "QorAssignPlayer_UDP::Wait channel cond %d.", &sendError, "%d port %d", channel,
                      int(socket->port));
  if (sendError != 0) return drop(sendError, "QorAssignPlayer_UDP::2: Delete UDPSocket with Port %d.");
  if (r != 0) {
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to get channel %d info.", r);
    return drop(r, "QorAssignPlayer_UDP::3: Delete UDPSocket with Port %d.");
  }
  r = SendAndWait(engine, fMutex, &engine->mStartCond, VennetProto::START,
                  "QorAssignPlayer_UDP::Wait start cond %d.", &sendError, "%d", channel);
  if (sendError != 0) return drop(sendError, "QorAssignPlayer_UDP::4: Delete UDPSocket with Port %d.");
  if (r != 0) {
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to start channel %d info.", r);
    return drop(r, "QorAssignPlayer_UDP::5: Delete UDPSocket with Port %d.");
  }
  facadeLocker.Unlock();  // nothing below waits for the server

  {
    // ClientTask reads these under the UDP mutex. A reused socket now carries this channel:
    // its keep-alives name it and its QUIT finds it.
    OSMutexLocker udpLocker(fUdpMutex);
    socket->channelId = channel;
    if (!socket->active && !socket->dropped) {
      socket->active = true;
      socket->ArmEvents(EV_RE);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (i > 0) plat::SleepMsec(kKeepAliveGapMsec);
    const int err = SendKeepAlive(this, socket);
    if (err != 0) {
      ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Send cmd %s failed with error %d.", "RECVPORT", err);
      break;
    }
  }
  // The server's session may have ended meanwhile, taking its sockets with it.
  return ReturnUdpSocket(socket, false) ? 0 : -11;
}

UDPSocketProxy* Vennet::CreateUDPSocketProxy(int32_t channel, int32_t player, Server* server) {
  UDPSocketProxy* socket = new (std::nothrow) UDPSocketProxy(fClientTask, channel, player, server);
  if (socket == nullptr) return nullptr;
  if (socket->Open() != 0) {
    delete socket;
    return nullptr;
  }
  SetUDPSocketOptions(socket);

  static std::once_flag seeded;
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  uint32_t port = static_cast<uint32_t>((std::rand() & 0x7FFF) * 3.0518509e-5 * 13030.0 + 6970.0);
  // Ports in use are skipped upwards; past the last port there is nothing left to try.
  while (socket->Bind(INADDR_ANY, static_cast<uint16_t>(port)) != 0) {
    if (++port > 65535) {
      ServerLinkLogWrite(5, "Create UDPSocket: no free port.");
      delete socket;
      return nullptr;
    }
  }
  socket->port = static_cast<uint16_t>(port);
  ServerLinkLogWrite(2, "Create UDPSocket with Port %d.", static_cast<int>(port));
  return socket;
}

void Vennet::SetUDPSocketOptions(UDPSocketProxy* socket) {
  if (socket == nullptr) return;
  uint32_t sizeKiB = kUdpRecvBufferKiB;
  while (socket->SetSocketRcvBufSize(sizeKiB * 1024) != 0 && sizeKiB >= 33) sizeKiB /= 2;
  // The platform may grant less than it accepted (Linux caps the size at its limit and
  // reports double that for its bookkeeping): what counts is what it reports.
  const uint32_t grantedKiB = socket->GetSocketRcvBufSize() / 1024;
  if (grantedKiB < kUdpRecvBufferKiB) {
    ServerLinkLogWrite(5, "Only set UDP recv buf to %d.", static_cast<int>(grantedKiB));
  } else {
    ServerLinkLogWrite(2, "Set UDP recv buf to %d.", static_cast<int>(grantedKiB));
  }
}

std::vector<UDPSocketProxy*> Vennet::HoldUdpSocketsOf(Server* server) {
  std::vector<UDPSocketProxy*> held;
  OSMutexLocker udpLocker(fUdpMutex);
  for (OSQueueIter it(fSocketQueue); !it.IsDone(); it.Next()) {
    auto* socket = static_cast<UDPSocketProxy*>(it.GetCurrent()->GetEnclosingObject());
    if (socket->server != server) continue;
    ++socket->users;
    held.push_back(socket);
  }
  return held;
}

void Vennet::DropUdpSocketsOf(Server* server) {
  std::vector<UDPSocketProxy*> unused;
  {
    OSMutexLocker udpLocker(fUdpMutex);
    std::vector<UDPSocketProxy*> ofServer;
    for (OSQueueIter it(fSocketQueue); !it.IsDone(); it.Next()) {
      auto* socket = static_cast<UDPSocketProxy*>(it.GetCurrent()->GetEnclosingObject());
      if (socket->server == server) ofServer.push_back(socket);
    }
    for (UDPSocketProxy* socket : ofServer) {
      ServerLinkLogWrite(2, "Drop UDPSocket with Port %d of channel %d: its server is gone.", socket->port,
                         socket->channelId);
      if (DropLocked(fSocketQueue, socket)) unused.push_back(socket);
    }
  }
  for (UDPSocketProxy* socket : unused) delete socket;
}
