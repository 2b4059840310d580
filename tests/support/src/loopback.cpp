#include "testsupport/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

namespace {

// A socket of type bound to 127.0.0.1:port (0: any); -1 when the port is taken.
int BindLoopback(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

uint16_t FreeLoopbackPort(int type) {
  const int fd = BindLoopback(type, 0);
  if (fd < 0) return 0;
  const uint16_t port = PortOf(fd);
  close(fd);
  return port;
}

// Looks for two TCP ports delta apart and returns the first. With delta 1, a first port of 40000
// needs 40001 to be free as well; otherwise a new first port is tried.
uint16_t FreeLoopbackPortWithNeighbour(int delta) {
  for (int tries = 0; tries < 100; ++tries) {
    const int first = BindLoopback(SOCK_STREAM, 0);
    if (first < 0) return 0;
    const int port = PortOf(first);
    // A neighbour outside 1 to 65535 counts as taken.
    const int neighbour = port + delta > 0 && port + delta < 65536 ? BindLoopback(SOCK_STREAM, port + delta) : -1;
    close(first);
    if (neighbour >= 0) {
      close(neighbour);
      return static_cast<uint16_t>(port);
    }
  }
  return 0;
}

}  // namespace testsupport
