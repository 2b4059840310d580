// A datagram socket over Socket. Its platform buffers are left at their defaults.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "CommonUtilitiesLib/Socket.h"

class UDPSocket : public Socket {
 public:
  UDPSocket(Task* notifyTask, uint32_t socketType);
  UDPSocket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread);

  int Open() { return Socket::Open(kDatagramType); }

  // One datagram to address:port. 0 or the error.
  int SendTo(uint32_t remoteAddr, uint16_t remotePort, const void* buffer, uint32_t length);
  // One datagram of at most size bytes (a longer one is cut). 0 with the sender's address,
  // port and the length, or the error (11 when nothing is waiting).
  int RecvFrom(uint32_t* outRemoteAddr, uint16_t* outRemotePort, void* buffer, uint32_t size,
               uint32_t* outRecvLen);

 private:
  sockaddr_in fMsgAddr;
};
