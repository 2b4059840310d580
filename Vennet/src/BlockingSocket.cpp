/*
 * Waits, sends and receives on raw descriptors, with a movable owner class that connects and
 * closes one. Each receive first waits in WaitFd, while a send goes straight to the socket and
 * waits only when there is no room. Interrupted calls are repeated, so a signal does not surface
 * as a failure. Positive results are error numbers and negative ones the special outcomes, except
 * in WaitFd, where positive values are ready bits and errors are negated.
 */
#include "BlockingSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_errors.h"

namespace vnsock {

int WaitFd(int fd, unsigned what, int64_t msec) {
  if (fd < 0) return -plat::SocketErrorFromErrno(EBADF);
  pollfd p{};
  p.fd = fd;
  if (what & kReadable) p.events |= POLLIN;
  if (what & kWritable) p.events |= POLLOUT;
  // poll takes an int, so a longer wait is cut to 0x7FFFFFFF ms, and any negative value becomes
  // its "no limit" of -1.
  const int timeout = msec < 0 ? -1 : msec > 0x7FFFFFFF ? 0x7FFFFFFF : int(msec);
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;  // a signal is not the peer's doing
    if (r < 0) return -plat::LastSocketError();
    if (r == 0) return 0;
    unsigned ready = 0;
    // A hang-up or error is reported as readable: the following receive tells which.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= kReadable;
    if (p.revents & POLLOUT) ready |= kWritable;
    if (p.revents & POLLNVAL) return -plat::SocketErrorFromErrno(EBADF);
    // The readable bit is kept even if only kWritable was asked for. Otherwise a bare POLLERR
    // would come out as 0 and pass for a time-out; this way it returns 1 and the next send or
    // receive fetches the error.
    return int(ready & (what | kReadable));
  }
}

int SendAllFd(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A socket switched to non-blocking: wait for room instead of failing.
        const int w = WaitFd(fd, kWritable, -1);
        if (w < 0) return -w;
        continue;
      }
      return plat::LastSocketError();
    }
    // send may take only a part: of 10 bytes with 4 accepted, p moves on by 4 and 6 remain for the
    // next turn.
    p += n;
    length -= size_t(n);
  }
  return 0;
}

int RecvSomeFd(int fd, void* data, size_t length, int64_t msec, size_t& got) {
  got = 0;
  for (;;) {
    const int w = WaitFd(fd, kReadable, msec);
    if (w < 0) return -w;
    if (w == 0) return kTimedOut;
    const ssize_t n = ::recv(fd, data, length, 0);
    if (n < 0) {
      // Readiness can be gone by the time of the receive, so on a non-blocking socket the wait
      // starts again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return plat::LastSocketError();
    }
    // A receive of 0 bytes means a close only if some were asked for.
    if (n == 0 && length > 0) return kPeerClosed;
    got = size_t(n);
    return 0;
  }
}

int RecvExactFd(int fd, void* data, size_t length, int64_t msec) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    size_t got = 0;
    const int r = RecvSomeFd(fd, p, length, msec, got);
    // Bytes received before the failure stay in the buffer, but their number is not reported.
    if (r != 0) return r;
    p += got;
    length -= got;
  }
  return 0;
}

BlockingSocket& BlockingSocket::operator=(BlockingSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fFd = other.Release();
  }
  return *this;
}

int BlockingSocket::Connect(const char* ip, int32_t port) {
  // Any earlier connection is dropped first, even if the new address then proves unusable.
  Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (ip == nullptr || port <= 0 || port > 65535 || ::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
    return plat::SocketErrorFromErrno(EINVAL);
  }
  addr.sin_port = htons(uint16_t(port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return plat::LastSocketError();
  // Stored before connecting, so that Close() below releases the descriptor on failure.
  fFd = fd;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  int err = errno;
  if (err == EINTR) {
    // The connection goes on in the background: wait for its outcome.
    const int w = WaitFd(fd, kWritable, -1);
    socklen_t len = sizeof err;
    if (w < 0) {
      err = EBADF;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      // With getsockopt succeeding, err no longer holds EINTR but the connect's own outcome, 0
      // meaning connected.
      err = errno;
    }
    if (err == 0) return 0;
  }
  Close();
  return plat::SocketErrorFromErrno(err);
}

int BlockingSocket::SetNonBlocking() {
  // The current flags are read first so that only O_NONBLOCK is added.
  const int flags = ::fcntl(fFd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fFd, F_SETFL, flags | O_NONBLOCK) < 0) return plat::LastSocketError();
  return 0;
}

void BlockingSocket::Close() {
  if (fFd >= 0) {
    ::close(fFd);
    // Marks the descriptor as gone: a second close could hit a number the system has since given
    // to another file.
    fFd = -1;
  }
}

}  // namespace vnsock
