#include "server/PortSet.h"

#include <unistd.h>

#include "Net.h"

namespace qorsim {

namespace {

// A listening socket on a free port p and its partner on partnerOf(p) (0: p has none). False
// (and *error) when no such pair was found in 100 tries.
template <typename PartnerOf>
bool BindFreePair(const std::string& addr, int* firstFd, int* partnerFd, PartnerOf partnerOf,
                  const char* pairName, std::string* error) {
  for (int attempt = 0; attempt < 100 && *partnerFd < 0; ++attempt) {
    *firstFd = net::Listen(addr, 0, error);
    if (*firstFd < 0) return false;
    const int partner = partnerOf(net::LocalPort(*firstFd));
    if (partner > 0) *partnerFd = net::Listen(addr, static_cast<uint16_t>(partner), nullptr);
    if (*partnerFd < 0) {
      close(*firstFd);
      *firstFd = -1;
    }
  }
  if (*partnerFd < 0 && error) *error = std::string("no free ") + pairName + " port pair";
  return *partnerFd >= 0;
}

}  // namespace

bool PortSet::Bind(const SimConfig& cfg, std::string* error) {
  const std::string& addr = cfg.bindAddress;
  // Control + directory pair: the directory port is control + 1, or 38438 for 8310.
  if (cfg.controlPort != 0) {
    controlFd = net::Listen(addr, cfg.controlPort, error);
    if (controlFd < 0) return false;
    const uint16_t dirPort = cfg.controlPort == 8310 ? 38438 : static_cast<uint16_t>(cfg.controlPort + 1);
    dirFd = net::Listen(addr, dirPort, error);
    if (dirFd < 0) return false;
  } else if (!BindFreePair(
                 addr, &controlFd, &dirFd, [](uint16_t p) { return p != 8310 && p < 65535 ? p + 1 : 0; },
                 "control/directory", error)) {
    return false;
  }
  // Info + media link pair: the link port is info - 1.
  if (cfg.infoPort != 0) {
    infoFd = net::Listen(addr, cfg.infoPort, error);
    if (infoFd < 0) return false;
    linkFd = net::Listen(addr, static_cast<uint16_t>(cfg.infoPort - 1), error);
    if (linkFd < 0) return false;
  } else if (!BindFreePair(
                 addr, &infoFd, &linkFd, [](uint16_t p) { return p > 1 ? p - 1 : 0; }, "info/media link",
                 error)) {
    return false;
  }
  udpFd = net::BindUdp(addr, 0, error);
  if (udpFd < 0) return false;
  control = net::LocalPort(controlFd);
  dir = net::LocalPort(dirFd);
  info = net::LocalPort(infoFd);
  link = net::LocalPort(linkFd);
  udp = net::LocalPort(udpFd);
  return true;
}

void PortSet::Close() {
  for (int* fd : {&controlFd, &dirFd, &infoFd, &linkFd, &udpFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace qorsim
