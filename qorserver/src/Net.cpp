/*
 * Opens IPv4 sockets and wraps poll, send and recv so that a blocked caller can be woken through a
 * stop descriptor. Listen and BindUdp share BindSocket, while SendAll and Reader rest on WaitFor
 * through the two public waits. The stop descriptor is polled but never read, so one signal ends
 * all waits that share it.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qorsim::net {

bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // Takes dotted IPv4 text only; a host name such as "localhost" fails.
  return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& addr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
  return text;
}

static int BindSocket(int type, const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in addr{};
  if (!ParseAddress(address, port, &addr)) {
    if (error) *error = "bad bind address \"" + address + "\"";
    return -1;
  }
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // Lets a restarted server bind while old connections are still in TIME_WAIT.
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Built before close, which may change errno.
    if (error) *error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int Listen(const std::string& address, uint16_t port, std::string* error) {
  const int fd = BindSocket(SOCK_STREAM, address, port, error);
  if (fd < 0) return -1;
  // Non-blocking, so a connection that vanishes between readiness and accept cannot stall the loop.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (listen(fd, 64) != 0) {
    if (error) *error = std::string("listen: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int BindUdp(const std::string& address, uint16_t port, std::string* error) {
  const int fd = BindSocket(SOCK_DGRAM, address, port, error);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// An interrupted poll starts again with the full time-out. A negative stopFd leaves only fd to
// wait for.
static int WaitFor(int fd, short events, int stopFd, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, stopFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    // Checked first, so a stop wins even when fd is ready as well.
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) return -1;
    return 1;  // readiness, hang-up or error: the next call reports which
  }
}

int WaitReadable(int fd, int stopFd, int timeoutMs) {
  return WaitFor(fd, POLLIN, stopFd, timeoutMs);
}

int WaitWritable(int fd, int stopFd, int timeoutMs) {
  return WaitFor(fd, POLLOUT, stopFd, timeoutMs);
}

bool SendAll(int fd, int stopFd, const void* data, size_t length, int timeoutMs) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. MSG_DONTWAIT moves the
    // blocking into WaitWritable, where a stop can end it.
    const ssize_t n = send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitWritable(fd, stopFd, timeoutMs) != 1) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

int Reader::Fill(int timeoutMs) {
  // A full buffer fails at once, so the caller must take bytes out before it reads on.
  if (buf_.size() >= max_) return -1;
  const int w = WaitReadable(fd_, stopFd_, timeoutMs);
  if (w != 1) return w;
  char chunk[8192];
  const size_t room = max_ - buf_.size();
  for (;;) {
    const ssize_t n = recv(fd_, chunk, room < sizeof(chunk) ? room : sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    // Readiness can prove empty; this counts as a time-out, and ReadExact tries again while time
    // is left.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

// One deadline covers all the Fill calls, so a slow trickle of bytes cannot stretch the wait. On
// failure the bytes received so far stay buffered, and on success so do those beyond n. An n above
// the reader's limit cannot succeed.
bool Reader::ReadExact(size_t n, std::string* out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buf_.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (Fill(static_cast<int>(left.count())) < 0) return false;
  }
  out->assign(buf_, 0, n);
  buf_.erase(0, n);
  return true;
}

}  // namespace qorsim::net
