// TCP delivery: one media link per server carrying the packets of all its channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/TCPSocket.h"
#include "CommonUtilitiesLib/Task.h"
#include "CommonUtilitiesLib/TimeoutTask.h"
#include "protocol/VennetProto.h"

class Vennet;

class VideoTcpTask : public Task {
 public:
  static constexpr int kRecvBufSize = 2048;

  using ChannelPlayers = std::vector<std::pair<int32_t, int32_t>>;

  // The facade outlives the link: it deletes a link the task thread has not.
  VideoTcpTask(int32_t serverId, Vennet* facade);
  ~VideoTcpTask() override;

  int Connect(uint32_t address, uint16_t port);  // 0 or -1
  int SendServerCommand(VennetProto::PROTO_CMD cmd, int32_t seqNum, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void AddCamera(int32_t channel, int32_t player);
  int RmvCamera(int32_t channel);
  int UpdatePlayerIdx(int32_t channel, int32_t player);
  bool HasCamera(int32_t channel);
  int32_t FindPlayer(int32_t channel);
  ChannelPlayers Cameras();  // a copy of the camera map
  int64_t Run() override;

  int32_t GetServerId() const { return fServerId; }
  uint32_t linkId = 0;
  OSCond* GetTaskCond() { return &fTaskCond; }
  bool Ended() const;  // the task has run its last Run (the condition may have been its goodbye)
  // The assignment that sets a link up holds it while it waits on the task condition; the
  // destructor waits until the hold is given back, so Ended() stays readable after a wait.
  void Hold();
  void Unhold();
  bool Started() const;  // the start event has run
  bool LinkUp() const;   // a read after the connect found no data, or data arrived

 private:
  int32_t fServerId;
  Vennet* fFacade;
  TCPSocket fSocket;
  uint8_t fRecvBuf[kRecvBufSize];
  uint32_t fHeld = 0;
  TimeoutTask fTimeoutTask;
  OSMutex fMutex;
  std::map<int32_t, int32_t> fCameras;
  int64_t fLastRecvSec;
  OSCond fTaskCond;
  std::atomic<int> fHolds{0};
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fLinkUp{false};
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fReconnecting{false};  // one reconnect thread per link
};
