#include "CommonUtilitiesLib/TCPSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "CommonUtilitiesLib/OSMutex.h"
#include "platform/socket_errors.h"

namespace {

// The address formatter of the original platform writes into one shared buffer.
OSMutex& RemoteAddrStrMutex() {
  static OSMutex* mutex = new OSMutex;  // outlives the threads that still use sockets at exit
  return *mutex;
}

}  // namespace

TCPSocket::TCPSocket(Task* notifyTask, uint32_t socketType)
    : Socket(notifyTask, socketType), fRemoteStrPtr(fRemoteStr, kRemoteAddrStrSize) {
  std::memset(&fRemoteAddr, 0, sizeof fRemoteAddr);
  std::memset(fRemoteStr, 0, sizeof fRemoteStr);
}

TCPSocket::TCPSocket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread)
    : Socket(notifyTask, socketType, thread), fRemoteStrPtr(fRemoteStr, kRemoteAddrStrSize) {
  std::memset(&fRemoteAddr, 0, sizeof fRemoteAddr);
  std::memset(fRemoteStr, 0, sizeof fRemoteStr);
}

int TCPSocket::Connect(uint32_t remoteAddr, uint16_t remotePort) {
  std::memset(&fRemoteAddr, 0, sizeof fRemoteAddr);
  fRemoteAddr.sin_family = AF_INET;
  fRemoteAddr.sin_port = htons(remotePort);
  fRemoteAddr.sin_addr.s_addr = htonl(remoteAddr);

  const int rc = ::connect(fFileDesc, reinterpret_cast<const sockaddr*>(&fRemoteAddr), sizeof fRemoteAddr);
  // A connect still in progress must count as connected, so the first Read or Send (or
  // the readiness report) is where its outcome shows.
  fState |= kConnected;
  if (rc == 0) return 0;

  const int saved = errno;
  fRemoteAddr.sin_port = 0;
  fRemoteAddr.sin_addr.s_addr = 0;
  // Callers treat "would block" as "in progress", as the original platform reports it.
  if (saved == EINPROGRESS) return plat::SocketErrorFromErrno(EAGAIN);
  return plat::SocketErrorFromErrno(saved);
}

StrPtrLen* TCPSocket::GetRemoteAddrStr() {
  if (fRemoteStrPtr.Len == kRemoteAddrStrSize) {
    OSMutexLocker locker(&RemoteAddrStrMutex());
    in_addr addr = fRemoteAddr.sin_addr;
    if (::inet_ntop(AF_INET, &addr, fRemoteStr, sizeof fRemoteStr) != nullptr) {
      fRemoteStrPtr.Set(fRemoteStr, static_cast<uint32_t>(std::strlen(fRemoteStr)));
    }
  }
  return &fRemoteStrPtr;
}
