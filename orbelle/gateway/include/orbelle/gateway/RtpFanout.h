// The RTP packets of one frame and the clients they go to. The gateway collects both under its
// lock and sends them after letting go of it: UDP clients get the packets with sendmmsg on a
// non-blocking socket (a full socket buffer loses packets, it never waits), interleaved clients
// get them queued on their connections, whose own threads send them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {

class RtpFanout {
 public:
  void AddPacket(const uint8_t* packet, size_t length);
  void AddUdpClient(const sockaddr_in& destination);
  void AddInterleavedClient(std::shared_ptr<RtspConnection> connection, int channel);

  size_t PacketCount() const { return m_packets.size(); }
  // Every packet to every client, in packet order.
  void Send(int udpSocket);
  // Forgets packets and clients; the buffers keep their room for the next frame.
  void Clear();

 private:
  std::vector<uint8_t> m_bytes;
  std::vector<std::pair<size_t, size_t>> m_packets;  // offset and length in m_bytes
  std::vector<sockaddr_in> m_udpClients;
  std::vector<std::pair<std::shared_ptr<RtspConnection>, int>> m_interleavedClients;
  // Scratch for Send.
  std::vector<mmsghdr> m_messages;
  std::vector<PacketView> m_views;
};

}  // namespace orbelle
