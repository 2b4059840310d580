// A TCP connection over Socket. A non-blocking Connect counts as connected at once; its
// outcome arrives as a readiness report and shows at the first Read or Send.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "CommonUtilitiesLib/Socket.h"
#include "CommonUtilitiesLib/StrPtrLen.h"

class TCPSocket : public Socket {
 public:
  enum : uint32_t { kRemoteAddrStrSize = 20 };

  TCPSocket(Task* notifyTask, uint32_t socketType);
  TCPSocket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread);

  int Open() { return Socket::Open(kStreamType); }

  // Sets kConnected whatever the outcome. 0, or the error (11 while a non-blocking
  // connect is in progress; then the remote address is cleared).
  int Connect(uint32_t remoteAddr, uint16_t remotePort);

  // The remote address in dotted form, formatted on first use.
  StrPtrLen* GetRemoteAddrStr();
  uint32_t GetRemoteAddr() const { return ntohl(fRemoteAddr.sin_addr.s_addr); }
  uint16_t GetRemotePort() const { return ntohs(fRemoteAddr.sin_port); }

 private:
  sockaddr_in fRemoteAddr;
  char fRemoteStr[kRemoteAddrStrSize];
  StrPtrLen fRemoteStrPtr;
};
