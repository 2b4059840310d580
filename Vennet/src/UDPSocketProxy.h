// UDP delivery: one socket per assigned channel, all served by ClientTask.
#pragma once

#include <cstdint>

#include "CommonUtilitiesLib/OSQueue.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/TimeoutTask.h"
#include "CommonUtilitiesLib/UDPSocket.h"

class Server;
class Vennet;

class UDPSocketProxy : public UDPSocket {
 public:
  // Holds a reference on server for as long as it exists, so the server it names is never
  // deleted under it.
  UDPSocketProxy(Task* clientTask, int32_t channel, int32_t player, Server* server);
  ~UDPSocketProxy() override;  // gives the reference back

  int32_t playerIdx;
  int32_t channelId;
  uint16_t port = 0;
  bool active = false;  // the server confirmed START
  Server* server;
  OSQueueLink queueLink;  // in the facade's socket queue until it is dropped
  // Both under the UDP mutex. An assignment works on the socket outside that mutex and keeps
  // it alive meanwhile; a socket dropped while in use leaves the queue at once and is
  // deleted by its last user.
  uint32_t users = 0;
  bool dropped = false;
};

// Reads every active UDPSocketProxy and sends their RECVPORT keep-alives.
class ClientTask : public Task {
 public:
  // Created by Vennet::Initialize before the facade instance exists; Run reaches the
  // facade through Vennet::Instance().
  ClientTask();
  ~ClientTask() override;
  int64_t Run() override;

 private:
  TimeoutTask fTimeoutTask;
};

// "RECVPORT seq, sessionID %d channelID %d" sent from socket to the camera's media port.
// Returns the socket layer's result (or -6 when the channel's camera is unknown).
int SendKeepAlive(Vennet* facade, UDPSocketProxy* socket);
