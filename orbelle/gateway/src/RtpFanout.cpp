#include "orbelle/gateway/RtpFanout.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>

namespace orbelle {

namespace {

// The most messages one sendmmsg call takes.
constexpr size_t kMaxBatch = UIO_MAXIOV;

}  // namespace

void RtpFanout::AddPacket(const uint8_t* packet, size_t length) {
  m_packets.emplace_back(m_bytes.size(), length);
  m_bytes.insert(m_bytes.end(), packet, packet + length);
}

void RtpFanout::AddUdpClient(const sockaddr_in& destination) {
  m_udpClients.push_back(destination);
}

void RtpFanout::AddInterleavedClient(std::shared_ptr<RtspConnection> connection, int channel) {
  m_interleavedClients.emplace_back(std::move(connection), channel);
}

void RtpFanout::Send(int udpSocket) {
  if (m_packets.empty()) return;
  m_views.clear();
  for (const auto& [offset, length] : m_packets) m_views.push_back({m_bytes.data() + offset, length});
  // Each packet goes to every UDP client in one call before the next packet: one call over a
  // whole frame's packets measured slower with many clients.
  for (const PacketView& packet : m_views) {
    if (m_udpClients.empty()) break;
    iovec body{const_cast<uint8_t*>(packet.data), packet.length};
    m_messages.clear();
    for (sockaddr_in& destination : m_udpClients) {
      mmsghdr message{};
      message.msg_hdr.msg_name = &destination;
      message.msg_hdr.msg_namelen = sizeof destination;
      message.msg_hdr.msg_iov = &body;
      message.msg_hdr.msg_iovlen = 1;
      m_messages.push_back(message);
    }
    size_t sent = 0;
    while (sent < m_messages.size()) {
      const size_t batch = std::min(kMaxBatch, m_messages.size() - sent);
      const int n = sendmmsg(udpSocket, m_messages.data() + sent, static_cast<unsigned>(batch), MSG_DONTWAIT);
      // A destination that refuses (or a full socket buffer) loses this packet only.
      sent += n > 0 ? static_cast<size_t>(n) : 1;
    }
  }
  for (const auto& [connection, channel] : m_interleavedClients) {
    connection->QueueInterleaved(channel, m_views.data(), m_views.size());
  }
}

void RtpFanout::Clear() {
  m_bytes.clear();
  m_packets.clear();
  m_udpClients.clear();
  m_interleavedClients.clear();
}

}  // namespace orbelle
