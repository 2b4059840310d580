// A non-blocking IPv4 socket driven by readiness events. Operations return the socket
// layer's error numbers (0, 11 would block, 32 broken, 1002 not connected, ...); addresses
// and ports are in host byte order.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>

#include "CommonUtilitiesLib/EventContext.h"

// The send buffer starts at 3 MiB, the receive buffer at 5 MiB; a refused size is lowered
// by 64 KiB while it is at least 0x10001.
enum : uint32_t {
  kSocketSendBufferTry = 0x300000,
  kSocketRecvBufferTry = 0x500000,
  kSocketBufferStep = 0x10000,
};

// Offers startSize, then 64 KiB less each time, until trySize accepts or the size falls
// below 0x10001. Returns the last size offered.
uint32_t StepDownBufferSize(uint32_t startSize, const std::function<bool(uint32_t)>& trySize);

// How a socket's platform buffers are set and read back. Both return 0 or an errno value.
struct SocketBufferOps {
  int (*set)(int descriptor, int option, int bytes);
  int (*get)(int descriptor, int option, int* bytes);
};

class Socket : public EventContext {
 public:
  enum : uint32_t {
    kBlockingSocketType = 0x0,
    kNonBlockingSocketType = 0x1,
    kSocketTypeMask = 0x1,
    kBound = 0x4,
    kConnected = 0x8,
  };
  enum : int {
    kStreamType = 1,
    kDatagramType = 2,
  };

  // socketType: kNonBlockingSocketType or kBlockingSocketType.
  Socket(Task* notifyTask, uint32_t socketType);
  Socket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread);

  // Creates the IPv4 socket (kStreamType or kDatagramType).
  int Open(int type);
  int Bind(uint32_t address, uint16_t port);

  // One send; *outLengthSent may be less than length. 1002 once the connection is gone.
  int Send(const char* buffer, uint32_t length, uint32_t* outLengthSent);
  // One receive of at most length bytes. 1002 when the peer has closed.
  int Read(void* buffer, uint32_t length, uint32_t* outRecvLen);

  // Asks the platform for a receive buffer of bytes: 0, or the error of a refusal. The
  // platform may grant another size (Linux caps it and doubles it for its bookkeeping).
  int SetSocketRcvBufSize(uint32_t bytes);
  // The receive buffer in force, in bytes as the platform reports it; 0 when unknown.
  uint32_t GetSocketRcvBufSize();

  uint32_t GetState() const { return fState; }
  bool IsConnected() const { return (fState & kConnected) != 0; }
  bool IsBound() const { return (fState & kBound) != 0; }
  bool AreBuffersSized() const { return fBuffersSized; }
  uint32_t GetLocalAddr() const { return ntohl(fLocalAddr.sin_addr.s_addr); }
  uint16_t GetLocalPort() const { return ntohs(fLocalAddr.sin_port); }

  // Replaces setsockopt/getsockopt for buffer sizing; nullptr restores them. Tests only.
  static void SetBufferOpsForTest(const SocketBufferOps* ops);

 protected:
  void SizeBuffers();

  uint32_t fState;
  sockaddr_in fLocalAddr;
  bool fBuffersSized = false;
};
