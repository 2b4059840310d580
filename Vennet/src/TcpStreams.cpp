// TCP delivery: one media link per server (VideoTcpTask) carries every channel the server
// streams to this client; the facade keeps the list of links.
#include <cinttypes>
#include <utility>

#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/OS.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "LinkReconnects.h"
#include "ServerEngine.h"
#include "StreamSteps.h"
#include "VideoTcpTask.h"
#include "vennet/Vennet.h"

using vnstream::HeldOnce;
using vnstream::ReleaseServer;
using vnstream::SendAndWait;

namespace {

constexpr int64_t kReconnectPauseMsec = 2000;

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

}  // namespace

int Vennet::QorAssignPlayer_TCP(int32_t channel, int32_t player) {
  if (fCameraPool == nullptr) return -1;
  Server* server = vnstream::HostServerOf(this, channel);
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
  // A channel the link does not carry may still stream over UDP: it fell back there before
  // the link came up.
  auto udpInstead = [&]() {
    facadeLocker.Unlock();
    ReleaseServer(this, server);
    return QorAssignPlayer_UDP(channel, player);
  };
  // A link that ended needs no kill (a kill to a task being deleted is ignored anyway).
  auto fallBack = [&](VideoTcpTask* task) {
    if (!task->Ended()) task->Signal(Task::kTaskEventKill);
    task->Unhold();
    return udpInstead();
  };

  VideoTcpTask* link = FindTcpLink(serverId);
  if (link == nullptr) {
    if (player == -1) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Use UDP link.");
      return udpInstead();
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
    if (task->Connect(vnstream::ServerAddress(server), static_cast<uint16_t>(server->infoPort - 1)) != 0) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Fail to connect server.");
      return fallBack(task);
    }
    task->linkId = server->linkId;
    if (!WaitForLink(task, fMutex, &VideoTcpTask::LinkUp)) {
      ServerLinkLogWrite(2, task->Ended() ? "QorAssignPlayer_TCP::Fail to connect server."
                                          : "QorAssignPlayer_TCP::Connect server is overtime.");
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

  if (player == -1) {
    if (!link->HasCamera(channel)) {
      ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Rmv Camera %d failed, no found it.", channel);
      return udpInstead();
    }
    facadeLocker.Unlock();
    const int r = QuitTcpChannel(engine, channel);
    ReleaseServer(this, server);
    return r;
  }

  if (link->HasCamera(channel)) {
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Update player idx for camera %d with new idx %d.", channel,
                       player);
    return finish(link->UpdatePlayerIdx(channel, player));
  }
  if (!server->IsActive()) return finish(0);

  // One step of the assignment: a failed send or a refusing reply is logged and returned.
  int sendError = 0;
  auto stepResult = [&](int r, const char* sendFailLog, const char* replyFailLog) {
    if (sendError != 0) {
      ServerLinkLogWrite(2, "%s", sendFailLog);
      return sendError;
    }
    if (r != 0) ServerLinkLogWrite(2, replyFailLog, r);
    return r;
  };
  // Port 0 asks for delivery over the TCP link.
  int r = stepResult(
      SendAndWait(engine, fMutex, &engine->mChannelCond, VennetProto::CHANNEL,
                  "QorAssignPlayer_TCP::Wait channel cond %d.", &sendError, "%d port %d", channel, 0),
      "QorAssignPlayer_TCP::2: Fail to send channel command.",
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
  r = stepResult(SendAndWait(engine, fMutex, &engine->mStartCond, VennetProto::START,
                             "QorAssignPlayer_TCP:: start cond %d.", &sendError, "%d", channel),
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

// Takes channel off the server's link and tells the server with QUIT.
int Vennet::QuitTcpChannel(ServerEngine* engine, int32_t channel) {
  HeldOnce facadeLocker(fMutex);
  VideoTcpTask* link = FindTcpLink(engine->GetId());
  if (link == nullptr || link->RmvCamera(channel) != 0) {
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Rmv Camera %d failed, no found it.", channel);
    return 0;
  }
  if (!engine->IsActive()) return 0;
  ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Send Wait quit.");
  int sendError = 0;
  const int r = SendAndWait(engine, fMutex, &engine->cmdQuitCond, VennetProto::QUIT,
                            "QorAssignPlayer_TCP::Wait quit cond %d.", &sendError, "%d", channel);
  if (sendError != 0) return sendError;
  if (r == 0) {
    ServerLinkLogWrite(2, "QorAssignPlayer_TCP::Receive quit cond %d.", channel);
    return 0;
  }
  ServerLinkLogWrite(4, "QorAssignPlayer_TCP::Fail to stop to receive channel. %d info.", r);
  return r;
}

void Vennet::StartTcpReconnect(VideoTcpTask* link, std::vector<std::pair<int32_t, int32_t>> channels) {
  fReconnects->Start([this, link, channels = std::move(channels)](const std::stop_token& stop) {
    if (!LinkReconnects::Pause(stop, kReconnectPauseMsec)) return;
    DeleteTcpLink(link);  // found by identity: a link already gone is not in the list
    if (!LinkReconnects::Pause(stop, kReconnectPauseMsec)) return;
    for (const auto& [channel, player] : channels) {
      if (stop.stop_requested()) return;
      QorAssignPlayer_TCP(channel, player);
    }
  });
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

void Vennet::ForgetTcpLink(VideoTcpTask* link) {
  OSMutexLocker locker(fMutex);
  fTcpLinks.remove(link);
}
