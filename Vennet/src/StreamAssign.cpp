// Stream assignment: asking a server to stream a camera channel to a player, over UDP
// (one UDPSocketProxy per channel) or over the server's TCP media link.
#include <arpa/inet.h>

#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/ev.h"
#include "ServerEngine.h"
#include "UDPSocketProxy.h"
#include "VideoTcpTask.h"
#include "platform/os.h"
#include "platform/socket_errors.h"
#include "vennet/Vennet.h"

namespace {

constexpr uint32_t kUdpRecvBufferKiB = 6144;
constexpr int64_t kKeepAliveGapMsec = 100;

uint32_t ServerAddress(Server* server) {
  in_addr addr;
  if (server == nullptr || ::inet_pton(AF_INET, server->GetIp(), &addr) != 1) return 0;
  return ntohl(addr.s_addr);
}

Camera* FindCamera(Vennet* facade, int32_t channel) {
  CameraPool* cameras = facade->GetCameraPool();
  return cameras != nullptr ? cameras->Find(channel) : nullptr;
}

// The server hosting a channel's camera, with a reference taken; null when there is no
// such camera or it has no server.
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

// The oldest socket serving channel or player that has a server.
UDPSocketProxy* FindUdpSocket(OSQueue* queue, int32_t channel, int32_t player, int missingServerLevel) {
  for (OSQueueLink* link = queue->GetTail(); link != nullptr && link != queue->GetSentinel();
       link = link->Prev()) {
    UDPSocketProxy* socket = static_cast<UDPSocketProxy*>(link->GetEnclosingObject());
    if (socket->channelId != channel && socket->playerIdx != player) continue;
    if (socket->server == nullptr) {
      ServerLinkLogWrite(missingServerLevel, "QorAssignPlayer_UDP::Server is NULL, ERROR!");
      continue;
    }
    return socket;
  }
  return nullptr;
}

// Sends one control command and waits for its reply with the facade mutex released.
// Returns the send error, or the classified reply.
int SendAndWait(ServerEngine* engine, OSMutex* facadeMutex, OSCond* cond, VennetProto::PROTO_CMD cmd,
                const char* waitLog, const char* format, int32_t a, int32_t b, bool twoParams,
                int* sendError) {
  const int32_t seq = VennetProto::NextSeqNum();
  const int err = twoParams ? engine->SendCmd(cmd, seq, format, a, b) : engine->SendCmd(cmd, seq, format, a);
  *sendError = err;
  if (err != 0) return err;
  if (waitLog != nullptr) ServerLinkLogWrite(2, waitLog, seq);
  cond->Wait(facadeMutex, Vennet::Timings().replyWaitMsec);
  return engine->TakeReply(seq);
}

// Waits on a link's task condition until ready() holds, the link ends or the wait runs out.
// The caller holds the link and the facade mutex.
bool WaitForLink(VideoTcpTask* task, OSMutex* facadeMutex, bool (VideoTcpTask::*ready)() const) {
  const int64_t deadline = OS::NowMsec() + Vennet::Timings().replyWaitMsec;
  for (;;) {
    if ((task->*ready)()) return true;
    if (task->Ended()) return false;
    const int64_t left = deadline - OS::NowMsec();
    if (left <= 0) return false;
    task->GetTaskCond()->Wait(facadeMutex, left);
  }
}

// Consumes signals left pending on an auto-reset condition.
void DrainSignals(OSCond* cond, OSMutex* mutex) {
  constexpr int64_t kPollMsec = 1;
  for (int i = 0; i < 8; ++i) {
    const int64_t started = OS::NowMsec();
    cond->Wait(mutex, kPollMsec);
    if (OS::NowMsec() - started >= kPollMsec) return;  // nothing was pending
  }
}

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

}  // namespace

int Vennet::QorAssignPlayer(int32_t channel, int32_t player) {
  if (fCameraPool == nullptr) return -1;
  ServerLinkLogWrite(3, "Vennet::Enter the QorAssignPlayer function:Camera is %d, player id is %d.", channel,
                     player);
  Server* server = HostServerOf(this, channel);
  if (server == nullptr) return -1;
  ServerLinkLogWrite(3, "Vennet %" PRIuPTR "::Get Server %u success.", reinterpret_cast<uintptr_t>(this),
                     static_cast<unsigned>(server->GetId()));
  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  const int32_t proto = engine != nullptr ? engine->GetConnectProperty() : 0;
  ReleaseServer(this, server);

  // The delivery's result goes back, so a refused channel is seen by the caller.
  if (proto == VN_CONNECT_UDP) {
    ServerLinkLogWrite(2, "Vennet::Using UDP fuction.");
    return QorAssignPlayer_UDP(channel, player);
  }
  if (proto == VN_CONNECT_TCP) {
    ServerLinkLogWrite(2, "Vennet::Using TCP fuction.");
    return QorAssignPlayer_TCP(channel, player);
  }
  return 0;
}

int Vennet::QorAssignPlayer_UDP(int32_t channel, int32_t player) {
  ServerLinkLogWrite(2, "QorAssignPlayer_UDP::Enter the assign fuction, channel is %d, player id is %d.",
                     channel, player);
  UDPSocketProxy* socket = nullptr;
  Server* server = nullptr;
  {
    OSMutexLocker udpLocker(fUdpMutex);
    Camera* camera = FindCamera(this, channel);
    socket = FindUdpSocket(fSocketQueue, channel, player, 5);
    if (socket != nullptr) {
      server = socket->server;
      server->IncrRefCount();
    } else {
      if (player == -1 || channel < 1) return 0;
      if (camera == nullptr) return -6;
      server = camera->GetHostServer();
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
      if (socket == nullptr) {
        ServerLinkLogWrite(2, "QorAssignPlayer_UDP::No memory.");
        ReleaseServer(this, server);
        return -5;
      }
      fSocketQueue->Put(&socket->queueLink);
    }
  }

  HeldOnce facadeLocker(fMutex);
  // Every way out below gives the server back; a failed one also drops the socket.
  auto finish = [&](int result, const char* deleteLog) {
    if (deleteLog != nullptr) {
      ServerLinkLogWrite(2, deleteLog, socket->port);
      {
        OSMutexLocker udpLocker(fUdpMutex);
        fSocketQueue->Remove(&socket->queueLink);
      }
      delete socket;
    }
    ReleaseServer(this, server);
    return result;
  };

  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  if (engine == nullptr || !server->IsActive()) {
    ServerLinkLogWrite(2, "QorAssignPlayer_UDP::Server is in inactive state, return directly.");
    return finish(0, "QorAssignPlayer_UDP::1: Delete UDPSocket with Port %d.");
  }

  int sendError = 0;
  if (player == -1) {
    const int r =
        SendAndWait(engine, fMutex, &engine->cmdQuitCond, VennetProto::QUIT,
                    "QorAssignPlayer_UDP::Wait quit cond %d.", "%d", socket->channelId, 0, false, &sendError);
    if (sendError != 0) return finish(sendError, "QorAssignPlayer_UDP::6: Delete UDPSocket with Port %d.");
    if (r == 0) return finish(0, "QorAssignPlayer_UDP::8: Delete UDPSocket with Port %d.");
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to stop to receive channel. %d info.", r);
    return finish(r, "QorAssignPlayer_UDP::7: Delete UDPSocket with Port %d.");
  }

  int r = SendAndWait(engine, fMutex, &engine->mChannelCond, VennetProto::CHANNEL,
                      "QorAssignPlayer_UDP::Wait channel cond %d.", "%d port %d", channel, socket->port, true,
                      &sendError);
  if (sendError != 0) return finish(sendError, "QorAssignPlayer_UDP::2: Delete UDPSocket with Port %d.");
  if (r != 0) {
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to get channel %d info.", r);
    return finish(r, "QorAssignPlayer_UDP::3: Delete UDPSocket with Port %d.");
  }

  r = SendAndWait(engine, fMutex, &engine->mStartCond, VennetProto::START,
                  "QorAssignPlayer_UDP::Wait start cond %d.", "%d", channel, 0, false, &sendError);
  if (sendError != 0) return finish(sendError, "QorAssignPlayer_UDP::4: Delete UDPSocket with Port %d.");
  if (r != 0) {
    ServerLinkLogWrite(4, "QorAssignPlayer_UDP::Fail to start channel %d info.", r);
    return finish(r, "QorAssignPlayer_UDP::5: Delete UDPSocket with Port %d.");
  }

  {
    // ClientTask reads the flag under the UDP mutex.
    OSMutexLocker udpLocker(fUdpMutex);
    if (!socket->active) {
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
  return finish(0, nullptr);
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
  if (sizeKiB < kUdpRecvBufferKiB)
    ServerLinkLogWrite(5, "Only set UDP recv buf to %d.", static_cast<int>(sizeKiB));
}

int Vennet::QorAssignPlayer_TCP(int32_t channel, int32_t player) {
  if (fCameraPool == nullptr) return -1;
  Server* server = HostServerOf(this, channel);
  if (server == nullptr) return -1;
  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  if (server->linkId == 0 || engine == nullptr) {
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Connect old server.");
    ReleaseServer(this, server);
    return QorAssignPlayer_UDP(channel, player);
  }
  ServerLinkLogWrite(3, "QorAssignPlayer_TCP::Enter the assign fuction, channel is %d, player id is %d.",
                     channel, player);
  const int32_t serverId = server->GetId();
  HeldOnce facadeLocker(fMutex);

  auto finish = [&](int result) {
    facadeLocker.Unlock();
    ReleaseServer(this, server);
    return result;
  };
  // A link that ended needs no kill (a kill to a task being deleted is ignored anyway).
  auto fallBack = [&](VideoTcpTask* task) {
    if (!task->Ended()) task->Signal(Task::kTaskEventKill);
    task->Unhold();
    facadeLocker.Unlock();
    ReleaseServer(this, server);
    return QorAssignPlayer_UDP(channel, player);
  };

  VideoTcpTask* link = FindTcpLink(serverId);
  if (link == nullptr) {
    if (player == -1) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Use UDP link.");
      facadeLocker.Unlock();
      ReleaseServer(this, server);
      return QorAssignPlayer_UDP(channel, -1);
    }
    if (!server->IsActive()) return finish(0);

    VideoTcpTask* task = new (std::nothrow) VideoTcpTask(serverId, this);
    if (task == nullptr) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Fail to create VideoTcpTask.");
      return finish(-5);
    }
    task->Hold();
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Create VideoTcpTask %u.", static_cast<unsigned>(serverId));

    if (!WaitForLink(task, fMutex, &VideoTcpTask::Started)) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Start task is overtime.");
      return fallBack(task);
    }
    if (task->Connect(ServerAddress(server), static_cast<uint16_t>(server->infoPort - 1)) != 0) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Fail to connect server.");
      return fallBack(task);
    }
    task->linkId = server->linkId;
    if (!WaitForLink(task, fMutex, &VideoTcpTask::LinkUp)) {
      if (task->Ended()) {
        ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Fail to connect server.");
        return fallBack(task);
      }
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Connect server is overtime.");
      return fallBack(task);
    }
    // The login's USER reply may have left mUserCond signalled; that must not pass for the
    // USER notice that answers this link, which cannot come before SEVERNAME goes out.
    DrainSignals(&engine->mUserCond, fMutex);
    if (task->SendServerCommand(VennetProto::SEVERNAME, VennetProto::NextSeqNum(), "%d",
                                static_cast<int>(task->linkId)) != 0) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Fail to send commande.");
      return fallBack(task);
    }
    const int64_t waitMsec = Vennet::Timings().replyWaitMsec;
    const int64_t started = OS::NowMsec();
    engine->mUserCond.Wait(fMutex, waitMsec);
    if (OS::NowMsec() - started >= waitMsec || task->Ended()) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Send commande is overtime.");
      return fallBack(task);
    }
    AddTcpLink(task);
    task->Unhold();
    link = task;
  } else {
    ServerLinkLogWrite(3, "QorAssignPlayer_TCP::Find the tcp link %u.", static_cast<unsigned>(serverId));
  }

  int sendError = 0;
  if (player == -1) {
    if (link->RmvCamera(channel) != 0) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Rmv Camera %d failed, no found it.", channel);
      return finish(0);
    }
    if (!server->IsActive()) return finish(0);
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Send Wait quit.");
    const int r = SendAndWait(engine, fMutex, &engine->cmdQuitCond, VennetProto::QUIT,
                              "QorAssignPlayer_TCP::Wait quit cond %d.", "%d", channel, 0, false, &sendError);
    if (sendError != 0) return finish(sendError);
    if (r == 0) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Receive quit cond %d.", channel);
      return finish(0);
    }
    ServerLinkLogWrite(4, "QorAssignPlayer_TCP::Fail to stop to receive channel. %d info.", r);
    return finish(r);
  }

  if (link->HasCamera(channel)) {
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Update player idx for camera %d with new idx %d.", channel,
                       player);
    return finish(link->UpdatePlayerIdx(channel, player));
  }
  if (!server->IsActive()) return finish(0);

  // One command of the assignment: a failed send or a refusing reply is logged and returned.
  auto assignStep = [&](OSCond* cond, VennetProto::PROTO_CMD cmd, const char* waitLog, const char* format,
                        bool twoParams, const char* sendFailLog, const char* replyFailLog) {
    const int r = SendAndWait(engine, fMutex, cond, cmd, waitLog, format, channel, 0, twoParams, &sendError);
    if (sendError != 0) {
      ServerLinkLogWrite(2, "%s", sendFailLog);
      return sendError;
    }
    if (r != 0) ServerLinkLogWrite(2, replyFailLog, r);
    return r;
  };
  // Port 0 asks for delivery over the TCP link.
  int r =
      assignStep(&engine->mChannelCond, VennetProto::CHANNEL, "QorAssignPlayer_TCP::Wait channel cond %d.",
                 "%d port %d", true, "QorAssignPlayer_TCP::2: Fail to send channel command.",
                 "QorAssignPlayer_TCP::Fail to get channel %d info.");
  if (r != 0) return finish(r);
  // The waits let the link go: only a link still in the list (alive under the facade
  // mutex) may take the channel.
  auto linkEnded = [&]() {
    ServerLinkLogWrite(4, "QorAssignPlayer_TCP::The tcp link of server %u ended.",
                       static_cast<unsigned>(serverId));
    return finish(-11);
  };
  link = FindTcpLink(serverId);
  if (link == nullptr) return linkEnded();
  // The channel joins the link before START: the server sends the first frame (a key frame)
  // as soon as it answers, and a record for a channel the link does not know is dropped.
  link->AddCamera(channel, player);
  r = assignStep(&engine->mStartCond, VennetProto::START, "QorAssignPlayer_TCP:: start cond %d.", "%d", false,
                 "QorAssignPlayer_TCP::Fail to send start cmd.",
                 "QorAssignPlayer_TCP::Fail to start channel %d info.");
  link = FindTcpLink(serverId);
  if (r != 0) {
    if (link != nullptr) link->RmvCamera(channel);
    return finish(r);
  }
  if (link == nullptr) return linkEnded();
  return finish(0);
}

int Vennet::UpdatePlayerIdx(int32_t channel, int32_t oldPlayer, int32_t newPlayer) {
  ServerLinkLogWrite(
      3, "Enter the UpdatePlayerIdx fuction, channel is %d, old playId is %d, new player id is %d.", channel,
      oldPlayer, newPlayer);
  if (fCameraPool == nullptr) return -1;
  Server* server = HostServerOf(this, channel);
  if (server == nullptr) return -1;
  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  const int32_t proto = engine != nullptr ? engine->GetConnectProperty() : 0;
  const int32_t serverId = server->GetId();
  ReleaseServer(this, server);

  auto updateUdp = [&]() {
    OSMutexLocker udpLocker(fUdpMutex);
    UDPSocketProxy* socket = FindUdpSocket(fSocketQueue, channel, oldPlayer, 5);
    if (socket == nullptr) return -6;
    socket->playerIdx = newPlayer;
    return 0;
  };

  if (proto == VN_CONNECT_UDP) return updateUdp();
  if (proto == VN_CONNECT_TCP) {
    {
      OSMutexLocker facadeLocker(fMutex);
      VideoTcpTask* link = FindTcpLink(serverId);
      if (link != nullptr) return link->UpdatePlayerIdx(channel, newPlayer);
    }
    // A TCP server without a media link streams over UDP (no SEVERNAME, or a link that
    // could not be set up): its socket follows the player too.
    updateUdp();
    return 0;
  }
  return 0;
}

VideoTcpTask* Vennet::FindTcpLink(int32_t serverId) {
  OSMutexLocker locker(fMutex);
  for (VideoTcpTask* task : fTcpLinks) {
    if (task->GetServerId() == serverId) return task;
  }
  return nullptr;
}

int Vennet::AddTcpLink(VideoTcpTask* task) {
  if (task == nullptr) return -1;
  OSMutexLocker locker(fMutex);
  for (VideoTcpTask* t : fTcpLinks) {
    if (t == task) return 0;
  }
  ServerLinkLogWrite(3, "AddTcpLink for server %u.", static_cast<unsigned>(task->GetServerId()));
  fTcpLinks.push_back(task);
  return 0;
}

int Vennet::DeleteTcpLink(int32_t serverId) {
  OSMutexLocker locker(fMutex);
  for (auto it = fTcpLinks.begin(); it != fTcpLinks.end(); ++it) {
    if ((*it)->GetServerId() != serverId) continue;
    ServerLinkLogWrite(3, "DeleteTcpLink for server %u.", static_cast<unsigned>(serverId));
    (*it)->Signal(Task::kTaskEventKill);
    fTcpLinks.erase(it);
    return 0;
  }
  return -1;
}

int Vennet::DeleteTcpLink(VideoTcpTask* task) {
  if (task == nullptr) return -1;
  OSMutexLocker locker(fMutex);
  // Only a task still in the list is alive: it is found by identity before it is touched,
  // so a link that ended meanwhile (or a newer link of the same server) is left alone.
  for (auto it = fTcpLinks.begin(); it != fTcpLinks.end(); ++it) {
    if (*it != task) continue;
    ServerLinkLogWrite(3, "Try to deleteTcpLink %u.", static_cast<unsigned>(task->GetServerId()));
    ServerLinkLogWrite(3, "DeleteTcpLink for server %u.", static_cast<unsigned>(task->GetServerId()));
    task->Signal(Task::kTaskEventKill);
    fTcpLinks.erase(it);
    return 0;
  }
  return -1;
}
