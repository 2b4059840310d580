// The control session with one Qor server: login, commands and their replies, server
// notices and the heartbeat. A Server of the registry and a Task of the runtime kit.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>

#include "CameraResource/Server.h"
#include "CommonUtilitiesLib/IdleTask.h"
#include "CommonUtilitiesLib/OSCond.h"
#include "CommonUtilitiesLib/OSMutex.h"
#include "CommonUtilitiesLib/TCPSocket.h"
#include "CommonUtilitiesLib/TimeoutTask.h"
#include "protocol/VennetProto.h"
#include "vennet/VennetTypes.h"

class Vennet;

// The heartbeat's resend wake-ups come from the idle timer, so a Run never sleeps through
// the replies that arrive meanwhile.
class ServerEngine : public Server, public IdleTask {
 public:
  static constexpr uint32_t KMaxResendNum = 3;
  static constexpr int kRxBufSize = 2048;
  static constexpr int kInfoResponseSize = 248;

  // The facade receives the session's events and callbacks and outlives the session.
  ServerEngine(Vennet* facade, int32_t id, const char* ip, int32_t port, const char* user,
               const char* password);
  ~ServerEngine() override;

  void SetConnectProperty(int32_t type);
  int32_t GetConnectProperty();

  int Connect();  // 0 or a negative facade code
  // Formats and sends one command line; registers it for its reply unless it is TAUDDAT.
  // 0, or -9 when the line cannot be sent.
  int SendCmd(VennetProto::PROTO_CMD cmd, int32_t seqNum, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Sends a caller's complete command line as SendCmd does after formatting; returns the
  // socket result (0, or the socket layer's error number; -4 when the line does not parse).
  // A line goes out whole or not at all (11 when there is no room for it now).
  int SendLine(const char* line);
  int TakeReply(int32_t seqNum);  // 0, -2, -9 or -11
  void SendAck(int32_t retCode, int32_t seqNum);

  void Kill() override;
  bool IsActive() const override { return bIsActive != 0; }
  int64_t Run() override;

  // Replaces password by its transform (28 lowercase hex digits of MD5(password + "07:23"),
  // first 14 digest bytes) when the marker "mimajiami" is beside the library; else copies
  // it. out holds at least 33 bytes.
  static void HashPassword(char* out, const char* password);

  // Test seam: appends bytes as if read from the control link and dispatches every
  // complete line; returns what Run would (0 to go on, -1 or a delay when the session ends).
  int64_t FeedForTest(const char* data, uint32_t length);

  const char* GetUser() const { return fInfo.user; }
  TCPSocket* GetControlSocket() { return &ctlSocket; }

  OSCond mUserCond;
  OSCond mPassCond;
  OSCond mChannelCond;
  OSCond mStartCond;
  OSCond cmdQuitCond;
  OSCond mQuitCond;
  OSCond mConnectCond;
  volatile uint8_t bIsActive = 0;
  volatile uint8_t bConnecting = 1;

 private:
  int SendFormatted(const char* line, int length);
  int SendWhole(const char* line, uint32_t length);
  int GetServerInfo();
  void Raise(int32_t id, NET_ENG_EVENT event, void* data);
  int64_t ReadAndDispatch();
  int64_t DispatchBuffered();
  void HandleNotice(VennetProto::PROTO_BUF& buf, const char* lineText, int lineLength);
  void HandleReply(VennetProto::PROTO_BUF& buf, const char* lineText, int lineLength);
  void SendHeartbeat();
  int64_t SuperviseHeartbeat();
  int64_t EndOrDefer(const char* why, int level);

  Vennet* fFacade;
  OSMutex fSendMutex;  // one line on the wire at a time

  std::map<int32_t, VennetProto::PROTO_BUF*> pendingCmds;
  uint32_t chbSeqNum = 0;
  uint32_t resendNum = 0;
  OSMutex pendingMutex;
  TCPSocket ctlSocket;
  char rxBuf[kRxBufSize];
  uint32_t rxLen = 0;
  TimeoutTask heartbeatTimer;
  int32_t m_proto = 1;
};
