/*
 * Owns one client's socket and its outgoing bytes. QueueInterleaved and QueueReply append to
 * m_queued under m_queueLock; SendQueued swaps that buffer into m_sending and writes it out with
 * the lock released. m_unsent covers both buffers, so bytes taken but not yet sent still count
 * against the backlog limit. The eventfd wakes the connection's thread.
 */
#include <errno.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {
namespace {

constexpr size_t kInterleavedHeader = 4;
constexpr size_t kMaxInterleavedPacket = 0xFFFF;

int64_t Ticks(RtspConnection::Clock::time_point at) {
  return at.time_since_epoch().count();
}

}  // namespace

RtspConnection::RtspConnection(int fd, const sockaddr_in& peer, size_t backlogBytes)
    : m_fd(fd),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_peer(peer),
      m_backlogLimit(backlogBytes),
      m_acceptedAt(Clock::now()),
      m_lastActivity(Ticks(m_acceptedAt)) {}

RtspConnection::~RtspConnection() {
  if (m_fd >= 0) close(m_fd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void RtspConnection::Wake() {
  const uint64_t one = 1;
  const ssize_t written = write(m_wakeFd, &one, sizeof one);
  (void)written;  // a full counter already means "wake up"
}

// One read resets the counter, so several wakes collapse into one. The descriptor is non-blocking,
// so this returns at once when none is pending.
void RtspConnection::ClearWake() {
  uint64_t count;
  const ssize_t got = read(m_wakeFd, &count, sizeof count);
  (void)got;
}

void RtspConnection::QueueInterleaved(int channel, const PacketView* packets, size_t count) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_shutDown) return;
    const bool wasEmpty = m_unsent == 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t length = packets[i].length;
      if (length > kMaxInterleavedPacket) continue;  // the 16-bit length cannot say it
      // A packet is queued whole or not at all, as a partial one would break the framing. With a
      // limit of 65536 and 65000 unsent, 1200 more bytes do not fit.
      if (m_unsent + kInterleavedHeader + length > m_backlogLimit) {
        // The client is not keeping up: this packet and the rest of the batch are lost.
        m_dropped += count - i;
        // Keeps the time of the first loss; later losses do not move it until SendQueued clears
        // it.
        if (m_fullSince == Clock::time_point{}) {
          m_fullSince = Clock::now();
          wake = true;  // the connection thread starts the clock on the client
        }
        break;
      }
      // 1200 bytes on channel 2 get the header '$', 02, 04, B0.
      const uint8_t header[kInterleavedHeader] = {'$', static_cast<uint8_t>(channel),
                                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
      m_queued.insert(m_queued.end(), header, header + kInterleavedHeader);
      m_queued.insert(m_queued.end(), packets[i].data, packets[i].data + length);
      m_unsent += kInterleavedHeader + length;
    }
    wake = wake || (wasEmpty && m_unsent > 0);
  }
  if (wake) Wake();
}

// Ignores the backlog limit and wakes nobody: the reply goes out at the next SendQueued.
void RtspConnection::QueueReply(const char* text, size_t length) {
  std::lock_guard<std::mutex> hold(m_queueLock);
  m_queued.insert(m_queued.end(), text, text + length);
  m_unsent += length;
}

uint64_t RtspConnection::DroppedPackets() const {
  std::lock_guard<std::mutex> hold(m_queueLock);
  return m_dropped;
}

size_t RtspConnection::QueuedBytes() const {
  std::lock_guard<std::mutex> hold(m_queueLock);
  return m_unsent;
}

RtspConnection::Clock::time_point RtspConnection::FullSince() const {
  std::lock_guard<std::mutex> hold(m_queueLock);
  return m_fullSince;
}

// For one thread at a time, because m_sending and m_sendOffset are used without the lock. After a
// partial send the offset stays, so the next call resumes in mid-packet.
RtspConnection::SendResult RtspConnection::SendQueued() {
  for (;;) {
    if (m_sendOffset == m_sending.size()) {
      // Take everything queued at once; the queue keeps the emptied buffer's capacity.
      std::lock_guard<std::mutex> hold(m_queueLock);
      if (m_queued.empty()) return SendResult::kAllSent;
      m_sending.swap(m_queued);
      m_queued.clear();
      m_sendOffset = 0;
    }
    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE.
    const ssize_t n = send(m_fd, m_sending.data() + m_sendOffset, m_sending.size() - m_sendOffset,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      m_sendOffset += static_cast<size_t>(n);
      std::lock_guard<std::mutex> hold(m_queueLock);
      m_unsent -= static_cast<size_t>(n);
      // Drained to half: the client keeps up again.
      if (m_unsent <= m_backlogLimit / 2) m_fullSince = Clock::time_point{};
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SendResult::kPending;
    return SendResult::kFailed;
  }
}

void RtspConnection::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_shutDown = true;
  }
  // The descriptor stays open until the destructor, so its number cannot be reused while another
  // thread still holds it.
  shutdown(m_fd, SHUT_RDWR);
  Wake();
}

void RtspConnection::SetRtcpPorts(uint16_t videoPort, uint16_t audioPort) {
  // Both ports share one atomic word, so a reader never pairs a new port with an old one.
  m_rtcpPorts = static_cast<uint32_t>(videoPort) << 16 | audioPort;
}

bool RtspConnection::IsRtcpSource(const sockaddr_in& from) const {
  const uint32_t ports = m_rtcpPorts.load();
  // Zero means that no ports have been set.
  if (ports == 0 || from.sin_addr.s_addr != m_peer.sin_addr.s_addr) return false;
  const uint16_t port = ntohs(from.sin_port);
  return port == (ports >> 16) || port == (ports & 0xFFFF);
}

void RtspConnection::NoteActivity() {
  m_lastActivity = Ticks(Clock::now());
}

RtspConnection::Clock::time_point RtspConnection::LastActivity() const {
  // The time is stored as a plain tick count and rebuilt here.
  return Clock::time_point(Clock::duration(m_lastActivity.load()));
}

}  // namespace orbelle
