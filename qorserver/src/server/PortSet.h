// The simulator's sockets: the control/directory pair, the info/media link pair and the UDP
// media socket, bound so the client can derive each port from the one it knows.
#pragma once

#include <cstdint>
#include <string>

#include "qorserver/Simulator.h"

namespace qorsim {

struct PortSet {
  int controlFd = -1, dirFd = -1, infoFd = -1, linkFd = -1, udpFd = -1;
  uint16_t control = 0, dir = 0, info = 0, link = 0, udp = 0;

  // Binds every socket. False (and *error) when a port cannot be bound; the caller closes.
  bool Bind(const SimConfig& cfg, std::string* error);
  void Close();
};

}  // namespace qorsim
