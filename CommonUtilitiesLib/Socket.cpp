/*
 * Wraps one descriptor in state bits that gate its use. Send and Read work only while kConnected
 * is set, a bit this code clears but leaves to derived classes to set. The first transfer on a
 * connected socket also sizes the platform buffers, through a replaceable pair of functions. Both
 * transfers repeat interrupted calls, keep the connection when the platform would block, and drop
 * it on other errors.
 */
#include "CommonUtilitiesLib/Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "platform/assert.h"
#include "platform/socket_errors.h"

namespace {

int PlatformSetBuffer(int descriptor, int option, int bytes) {
  return ::setsockopt(descriptor, SOL_SOCKET, option, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

int PlatformGetBuffer(int descriptor, int option, int* bytes) {
  socklen_t len = sizeof *bytes;
  return ::getsockopt(descriptor, SOL_SOCKET, option, bytes, &len) == 0 ? 0 : errno;
}

const SocketBufferOps kPlatformBufferOps = {PlatformSetBuffer, PlatformGetBuffer};
std::atomic<const SocketBufferOps*> sBufferOps{&kPlatformBufferOps};

// What a fault (null pointer, wrong call order) returns once the handler has been told.
int InvalidArgument() {
  return plat::SocketErrorFromErrno(EINVAL);
}

}  // namespace

// If every size from 0x300000 is refused, the offers run 0x300000, 0x2F0000 and so on to 0x10000,
// where the loop ends. That 48th offer is returned although it was refused too, so the result
// alone does not prove acceptance. The lower bound also keeps the unsigned subtraction from
// wrapping.
uint32_t StepDownBufferSize(uint32_t startSize, const std::function<bool(uint32_t)>& trySize) {
  uint32_t size = startSize;
  while (!trySize(size) && size >= kSocketBufferStep + 1) size -= kSocketBufferStep;
  return size;
}

void Socket::SetBufferOpsForTest(const SocketBufferOps* ops) {
  sBufferOps.store(ops != nullptr ? ops : &kPlatformBufferOps);
}

Socket::Socket(Task* notifyTask, uint32_t socketType) : EventContext(notifyTask), fState(socketType) {
  std::memset(&fLocalAddr, 0, sizeof fLocalAddr);
}

Socket::Socket(Task* notifyTask, uint32_t socketType, SocketEventThread* thread)
    : EventContext(notifyTask, thread), fState(socketType) {
  std::memset(&fLocalAddr, 0, sizeof fLocalAddr);
}

int Socket::Open(int type) {
  QOR_ASSERT(fFileDesc == -1);
  QOR_ASSERT(type == kStreamType || type == kDatagramType);
  if (fFileDesc != -1 || (type != kStreamType && type != kDatagramType)) return InvalidArgument();

  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
  const int fd = ::socket(AF_INET, (type == kStreamType ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return plat::LastSocketError();
  fFileDesc = fd;
  if (fState & kNonBlockingSocketType) SetNonBlocking(fd);
  return 0;
}

int Socket::Bind(uint32_t address, uint16_t port) {
  std::memset(&fLocalAddr, 0, sizeof fLocalAddr);
  fLocalAddr.sin_family = AF_INET;
  fLocalAddr.sin_port = htons(port);
  fLocalAddr.sin_addr.s_addr = htonl(address);

  if (::bind(fFileDesc, reinterpret_cast<const sockaddr*>(&fLocalAddr), sizeof fLocalAddr) != 0) {
    const int err = plat::LastSocketError();
    // After a failed bind GetLocalAddr and GetLocalPort report 0, not the address that was
    // refused.
    fLocalAddr.sin_port = 0;
    fLocalAddr.sin_addr.s_addr = 0;
    return err;
  }
  // Port 0 asks the platform to choose: read back what it chose.
  socklen_t len = sizeof fLocalAddr;
  (void)::getsockname(fFileDesc, reinterpret_cast<sockaddr*>(&fLocalAddr), &len);
  fState |= kBound;
  return 0;
}

void Socket::SizeBuffers() {
  // Set before the attempts, so refused sizes are not tried again on each later transfer.
  fBuffersSized = true;
  const SocketBufferOps* ops = sBufferOps.load();
  const int fd = fFileDesc;
  StepDownBufferSize(kSocketSendBufferTry,
                     [&](uint32_t size) { return ops->set(fd, SO_SNDBUF, static_cast<int>(size)) == 0; });
  StepDownBufferSize(kSocketRecvBufferTry,
                     [&](uint32_t size) { return ops->set(fd, SO_RCVBUF, static_cast<int>(size)) == 0; });
  int sendSize = 0;
  int recvSize = 0;
  (void)ops->get(fd, SO_SNDBUF, &sendSize);
  (void)ops->get(fd, SO_RCVBUF, &recvSize);
  ServerLinkLogWrite(5, "skt=%d snd_buf_size=%d rcv=%d", fd, sendSize, recvSize);
}

int Socket::Send(const char* buffer, uint32_t length, uint32_t* outLengthSent) {
  QOR_ASSERT(buffer != nullptr);
  if (buffer == nullptr) return InvalidArgument();
  if (length == 0) ServerLinkLogWrite(2, "Socket::Send:inLength is 0.");
  if (!(fState & kConnected)) {
    ServerLinkLogWrite(2, "Socket::Send:fState is not connected.");
    return 1002;
  }
  if (!fBuffersSized) SizeBuffers();

  ssize_t sent;
  int err = 0;
  // Repeats the call while a signal interrupts it (error 4). A failed send has taken no bytes, so
  // nothing goes out twice.
  do {
    // No SIGPIPE: a broken connection is reported as an error number like everything else.
    sent = ::send(fFileDesc, buffer, length, MSG_NOSIGNAL);
    err = sent < 0 ? plat::LastSocketError() : 0;
  } while (sent < 0 && err == 4);

  if (sent < 0) {
    // Error 11 leaves kConnected set and the caller may try again later. After other errors Send
    // and Read both return 1002 without reaching the platform.
    if (err != 11) {
      ServerLinkLogWrite(2, "Socket::Send:theErr is %d.", err);
      fState &= ~static_cast<uint32_t>(kConnected);
    }
    return err;
  }
  if (outLengthSent != nullptr) *outLengthSent = static_cast<uint32_t>(sent);
  return 0;
}

int Socket::Read(void* buffer, uint32_t length, uint32_t* outRecvLen) {
  QOR_ASSERT(buffer != nullptr);
  QOR_ASSERT(outRecvLen != nullptr);
  if (buffer == nullptr || outRecvLen == nullptr) return InvalidArgument();
  if (length == 0) ServerLinkLogWrite(2, "Socket::Read:length is 0.");
  if (!(fState & kConnected)) {
    ServerLinkLogWrite(2, "Socket::Read:fState is not connected.");
    return 1002;
  }
  if (!fBuffersSized) SizeBuffers();

  ssize_t got;
  int err = 0;
  do {
    got = ::recv(fFileDesc, buffer, length, 0);
    err = got < 0 ? plat::LastSocketError() : 0;
  } while (got < 0 && err == 4);

  // From here on *outRecvLen is written only on success; after an error or a close it keeps the
  // caller's value.
  if (got < 0) {
    if (err != 11) {
      ServerLinkLogWrite(4, "Socket::Read:theErr is %d.", err);
      fState &= ~static_cast<uint32_t>(kConnected);
    }
    return err;
  }
  // On a stream, a close by the peer is no platform error, so it is turned into 1002, the code for
  // an unconnected socket, and callers need one test for both.
  if (got == 0) {
    ServerLinkLogWrite(2, "Socket::Read:recv 0 char.");
    fState &= ~static_cast<uint32_t>(kConnected);
    return 1002;
  }
  *outRecvLen = static_cast<uint32_t>(got);
  return 0;
}

// Leaves fBuffersSized alone, so a first Send or Read that comes later still runs SizeBuffers and
// asks for its own receive size.
int Socket::SetSocketRcvBufSize(uint32_t bytes) {
  if (fFileDesc == -1) return InvalidArgument();
  const int err = sBufferOps.load()->set(fFileDesc, SO_RCVBUF, static_cast<int>(bytes));
  // The buffer operations return raw errno values, which are translated here to the socket layer's
  // numbers.
  return err == 0 ? 0 : plat::SocketErrorFromErrno(err);
}

uint32_t Socket::GetSocketRcvBufSize() {
  int bytes = 0;
  if (fFileDesc == -1 || sBufferOps.load()->get(fFileDesc, SO_RCVBUF, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<uint32_t>(bytes);
}
