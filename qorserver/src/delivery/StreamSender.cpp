/*
 * Sends a stream's packets over UDP or the session's media link and counts those accepted. Send
 * holds a gate pass until both counters are updated, so they are final once the gate is closed and
 * idle.
 */
#include "delivery/StreamSender.h"

#include <sys/socket.h>

namespace qorsim {

bool StreamSender::Send(const std::vector<Packet>& packets) {
  const StreamGate::Pass pass(stream_->gate);
  if (!pass) return false;
  const uint64_t sent = stream_->overTcp ? SendOverLink(packets) : SendOverUdp(packets);
  stream_->packetsSent += sent;
  stream_->channel->packets += sent;
  return true;
}

uint64_t StreamSender::SendOverUdp(const std::vector<Packet>& packets) {
  // While paused, packets are discarded uncounted, yet Send still returns true because the stream
  // is open.
  if (outlets_.udpPaused) return 0;
  uint64_t sent = 0;
  for (const Packet& p : packets) {
    const ssize_t n = sendto(outlets_.udpFd, p.data(), p.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&stream_->dest), sizeof(stream_->dest));
    if (n == static_cast<ssize_t>(p.size())) ++sent;
  }
  return sent;
}

uint64_t StreamSender::SendOverLink(const std::vector<Packet>& packets) {
  if (outlets_.tcpPaused) return 0;
  const std::shared_ptr<MediaLink> link = outlets_.links->Find(stream_->sessionId);
  // Without an attached link the packets are dropped and count as 0.
  return link ? link->Queue(stream_->word, packets) : 0;
}

}  // namespace qorsim
