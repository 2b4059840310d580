/*
 * Sends and receives single IPv4 datagrams on the descriptor held by the Socket base, taking
 * addresses and ports in host byte order and converting them around the system calls. Both calls
 * return 0 or a socket-layer error, and RecvFrom writes its outputs only on success. fMsgAddr is
 * overwritten by each receive, so concurrent receives on one object would mix up senders.
 */
#include "CommonUtilitiesLib/UDPSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/assert.h"
#include "platform/socket_errors.h"

UDPSocket::UDPSocket(Task* notifyTask, uint32_t socketType) : Socket(notifyTask, socketType) {
  std::memset(&fMsgAddr, 0, sizeof fMsgAddr);
}

UDPSocket::UDPSocket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread)
    : Socket(notifyTask, socketType, thread) {
  std::memset(&fMsgAddr, 0, sizeof fMsgAddr);
}

int UDPSocket::SendTo(uint32_t remoteAddr, uint16_t remotePort, const void* buffer, uint32_t length) {
  QOR_ASSERT(buffer != nullptr);
  if (buffer == nullptr) return plat::SocketErrorFromErrno(EINVAL);

  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(remotePort);
  to.sin_addr.s_addr = htonl(remoteAddr);
  // A datagram is queued whole or refused, so a non-negative result needs no check for a partial
  // send.
  if (::sendto(fFileDesc, buffer, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
      0) {
    return plat::LastSocketError();
  }
  return 0;
}

int UDPSocket::RecvFrom(uint32_t* outRemoteAddr, uint16_t* outRemotePort, void* buffer, uint32_t size,
                        uint32_t* outRecvLen) {
  QOR_ASSERT(outRemoteAddr != nullptr);
  QOR_ASSERT(outRemotePort != nullptr);
  QOR_ASSERT(outRecvLen != nullptr);
  if (outRemoteAddr == nullptr || outRemotePort == nullptr || outRecvLen == nullptr || buffer == nullptr) {
    return plat::SocketErrorFromErrno(EINVAL);
  }
  // Datagram sockets only note their first transfer; their buffers stay as they are.
  fBuffersSized = true;

  // recvfrom reads addrLen as the room available and then overwrites it, so it must be set before
  // each call.
  socklen_t addrLen = sizeof fMsgAddr;
  const ssize_t got =
      ::recvfrom(fFileDesc, buffer, size, 0, reinterpret_cast<sockaddr*>(&fMsgAddr), &addrLen);
  // A result of 0 is an empty datagram, not a close, and still carries a sender.
  if (got < 0) return plat::LastSocketError();
  *outRemoteAddr = ntohl(fMsgAddr.sin_addr.s_addr);
  *outRemotePort = ntohs(fMsgAddr.sin_port);
  *outRecvLen = static_cast<uint32_t>(got);
  return 0;
}
