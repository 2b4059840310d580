// Stream assignment: the facade's entry points that pick the delivery a server asked for,
// and the ending of every stream of a server that goes.
#include <cinttypes>
#include <vector>

#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "ServerEngine.h"
#include "StreamSteps.h"
#include "UDPSocketProxy.h"
#include "VideoTcpTask.h"
#include "vennet/Vennet.h"

int Vennet::QorAssignPlayer(int32_t channel, int32_t player) {
  if (fCameraPool == nullptr) return -1;
  ServerLinkLogWrite(3, "Vennet::Enter the QorAssignPlayer function:Camera is %d, player id is %d.", channel,
                     player);
  Server* server = vnstream::HostServerOf(this, channel);
  if (server == nullptr) return -1;
  ServerLinkLogWrite(3, "Vennet %" PRIuPTR "::Get Server %u success.", reinterpret_cast<uintptr_t>(this),
                     static_cast<unsigned>(server->GetId()));
  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  const int32_t proto = engine != nullptr ? engine->GetConnectProperty() : 0;
  vnstream::ReleaseServer(this, server);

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

int Vennet::UpdatePlayerIdx(int32_t channel, int32_t oldPlayer, int32_t newPlayer) {
  ServerLinkLogWrite(
      3, "Enter the UpdatePlayerIdx fuction, channel is %d, old playId is %d, new player id is %d.", channel,
      oldPlayer, newPlayer);
  if (fCameraPool == nullptr) return -1;
  Server* server = vnstream::HostServerOf(this, channel);
  if (server == nullptr) return -1;
  ServerEngine* engine = dynamic_cast<ServerEngine*>(server);
  const int32_t proto = engine != nullptr ? engine->GetConnectProperty() : 0;
  const int32_t serverId = server->GetId();
  vnstream::ReleaseServer(this, server);

  if (proto == VN_CONNECT_UDP) return UpdateUdpPlayer(channel, oldPlayer, newPlayer);
  if (proto == VN_CONNECT_TCP) {
    bool linked = false;
    {
      OSMutexLocker facadeLocker(fMutex);
      VideoTcpTask* link = FindTcpLink(serverId);
      if (link != nullptr && link->HasCamera(channel)) return link->UpdatePlayerIdx(channel, newPlayer);
      linked = link != nullptr;
    }
    // A channel of a TCP server that the link does not carry streams over UDP (no
    // SEVERNAME, or it fell back before the link came up): its socket follows the player.
    // Found nowhere, the link's answer stands.
    const int r = UpdateUdpPlayer(channel, oldPlayer, newPlayer);
    return r != 0 && linked ? -1 : 0;
  }
  return 0;
}

void Vennet::ReleaseStreamsOf(Server* server) {
  for (UDPSocketProxy* socket : HoldUdpSocketsOf(server)) RunUdpAssignment(socket, socket->channelId, -1);
  auto* engine = dynamic_cast<ServerEngine*>(server);
  if (engine == nullptr) return;
  VideoTcpTask::ChannelPlayers channels;
  {
    OSMutexLocker facadeLocker(fMutex);
    if (VideoTcpTask* link = FindTcpLink(server->GetId())) channels = link->Cameras();
  }
  for (const auto& channelPlayer : channels) QuitTcpChannel(engine, channelPlayer.first);
}

void Vennet::DropStreamsOf(Server* server) {
  DropUdpSocketsOf(server);
  DeleteTcpLink(server->GetId());
}
