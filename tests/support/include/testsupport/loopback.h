// Free loopback ports. A port is bound and released again, so another process could take it
// first; that only makes a run fail visibly.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace testsupport {

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// A port nobody uses right now; type is SOCK_STREAM or SOCK_DGRAM. 0 when none could be had.
uint16_t FreeLoopbackPort(int type);

// A free TCP port p whose neighbour p + delta is free too (servers that derive one port from
// another). 0 when none was found.
uint16_t FreeLoopbackPortWithNeighbour(int delta);

}  // namespace testsupport
