#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {
namespace {

using Clock = std::chrono::steady_clock;

// A reply to a client that stopped reading is given up after this long.
constexpr std::chrono::milliseconds kReplyTimeout{5000};
// An interleaved packet that started to go out gets this long to finish before the connection is
// given up: waiting longer would hold up every other client of the stream.
constexpr std::chrono::milliseconds kPacketTimeout{200};
constexpr size_t kInterleavedHeader = 4;
constexpr size_t kMaxInterleavedPacket = 0xFFFF;

enum class SendOutcome {
  kComplete,
  kNoRoom,      // nothing sent: the socket's buffer is full
  kIncomplete,  // part sent, then the deadline passed
  kFailed,      // the peer is gone or the socket was shut down
};

// Sends the rest of data from *sent on, waiting for room until deadline.
SendOutcome SendUntil(int fd, const uint8_t* data, size_t length, size_t* sent, int flags,
                      Clock::time_point deadline) {
  while (*sent < length) {
    ssize_t n = send(fd, data + *sent, length - *sent, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd waitFor{fd, POLLOUT, 0};
      int ready = poll(&waitFor, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return SendOutcome::kFailed;
      continue;
    }
    return SendOutcome::kFailed;
  }
  if (*sent == length) return SendOutcome::kComplete;
  return *sent == 0 ? SendOutcome::kNoRoom : SendOutcome::kIncomplete;
}

}  // namespace

RtspConnection::RtspConnection(int fd, const sockaddr_in& peer) : m_fd(fd), m_peer(peer) {}

RtspConnection::~RtspConnection() {
  if (m_fd >= 0) close(m_fd);
}

bool RtspConnection::SendAll(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(m_sendLock);
  if (m_broken) return false;
  size_t sent = 0;
  return SendUntil(m_fd, static_cast<const uint8_t*>(data), length, &sent, 0, Clock::now() + kReplyTimeout) ==
         SendOutcome::kComplete;
}

void RtspConnection::SendInterleaved(int channel, const uint8_t* packet, size_t length) {
  if (length > kMaxInterleavedPacket) return;  // the 16-bit length cannot say it
  std::lock_guard<std::mutex> hold(m_sendLock);
  if (m_broken) return;

  std::vector<uint8_t>& frame = m_frame;  // reused: no allocation per packet
  frame.resize(kInterleavedHeader + length);
  frame[0] = '$';
  frame[1] = static_cast<uint8_t>(channel);
  frame[2] = static_cast<uint8_t>(length >> 8);
  frame[3] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(frame.data() + kInterleavedHeader, packet, length);

  // The first attempt does not wait: a client without room loses this packet, not the stream.
  size_t sent = 0;
  SendOutcome outcome = SendUntil(m_fd, frame.data(), frame.size(), &sent, 0, Clock::now());
  if (outcome == SendOutcome::kIncomplete) {
    outcome = SendUntil(m_fd, frame.data(), frame.size(), &sent, 0, Clock::now() + kPacketTimeout);
  }
  if (outcome == SendOutcome::kIncomplete || outcome == SendOutcome::kFailed) {
    // A cut frame would desynchronise the client's reading, and a failed socket stays failed:
    // stop sending and let the connection thread end the connection.
    m_broken = true;
    shutdown(m_fd, SHUT_RDWR);
  }
}

void RtspConnection::Shutdown() {
  shutdown(m_fd, SHUT_RDWR);
}

}  // namespace orbelle
