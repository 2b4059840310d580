// The RTSP 1.0 server: an accept thread and one thread per connection. It answers OPTIONS,
// DESCRIBE, SETUP, PLAY and TEARDOWN and leaves the media side (SDP, client lists) to its hooks.
// Interleaved packets are queued on their connection and sent by the connection's own thread, so
// whoever hands them over never waits on a client.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/gateway/RtspRequest.h"

namespace orbelle {

// What the server allows its clients. The program uses the defaults for the waits; tests shorten
// them.
struct RtspServerLimits {
  static constexpr size_t kDefaultMaxConnections = 256;
  static constexpr size_t kDefaultBacklogBytes = 1 << 20;

  size_t maxConnections = kDefaultMaxConnections;
  // Interleaved data queued per connection; packets beyond it are dropped.
  size_t backlogBytes = kDefaultBacklogBytes;
  // A connection without a session must complete each request within this.
  std::chrono::milliseconds requestTimeout{10'000};
  // A session ends after this without a request or RTCP from its client (RFC 2326's default,
  // announced in SETUP replies).
  std::chrono::milliseconds sessionTimeout{60'000};
  // A connection whose backlog stays full this long is closed.
  std::chrono::milliseconds fullBacklogTimeout{5'000};
  // Each connection's socket send buffer: room for a burst of video to a client on a slow link.
  int socketSendBuffer = 8 * 1024 * 1024;
};

// A packet to queue: bytes owned by the caller for the length of the call.
struct PacketView {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

// One client connection. Its thread reads requests and is the only one that writes to the socket:
// replies and interleaved packets go through one bounded queue in the order they were queued.
class RtspConnection {
 public:
  using Clock = std::chrono::steady_clock;

  RtspConnection(int fd, const sockaddr_in& peer, size_t backlogBytes = RtspServerLimits::kDefaultBacklogBytes);
  ~RtspConnection();  // closes the socket
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  int Fd() const { return m_fd; }
  const sockaddr_in& Peer() const { return m_peer; }
  RtspRequestState& Request() { return m_request; }  // the connection thread's own

  // ---- any thread; never waits on the client ----
  // Queues each packet as "$", channel, 16-bit length, packet, and wakes the connection's thread.
  // A packet that would take the queue past its limit is dropped and counted, and so is the rest
  // of the batch (a frame without its start is of no use to the client).
  void QueueInterleaved(int channel, const PacketView* packets, size_t count);
  uint64_t DroppedPackets() const;
  // Wakes the connection thread for good (stop, or the server going away).
  void Shutdown();

  // ---- the connection's own thread ----
  // Replies are never dropped.
  void QueueReply(const char* text, size_t length);
  enum class SendResult { kAllSent, kPending, kFailed };
  // Sends what is queued as far as the socket takes it, without waiting.
  SendResult SendQueued();
  size_t QueuedBytes() const;  // not yet sent
  // Since when the queue has been full without draining (Clock::time_point{} when it is not).
  Clock::time_point FullSince() const;
  // Readable when packets were queued on an empty queue, or the queue became full.
  int WakeFd() const { return m_wakeFd; }
  void ClearWake();

  // ---- session liveness ----
  // RTCP from this UDP client comes from these ports (0: none); set when it starts to play.
  void SetRtcpPorts(uint16_t videoPort, uint16_t audioPort);
  bool IsRtcpSource(const sockaddr_in& from) const;
  void NoteActivity();  // a request or RTCP from the client
  Clock::time_point LastActivity() const;
  // Set once the connection has completed a request (connections that never did go first when
  // the server is full).
  bool CompletedARequest() const { return m_completedRequest.load(); }
  void NoteCompletedRequest() { m_completedRequest = true; }
  Clock::time_point AcceptedAt() const { return m_acceptedAt; }

 private:
  void Wake();

  const int m_fd;
  const int m_wakeFd;
  const sockaddr_in m_peer;
  const size_t m_backlogLimit;
  const Clock::time_point m_acceptedAt;
  RtspRequestState m_request;

  mutable std::mutex m_queueLock;  // guards the fields up to m_sending
  std::vector<uint8_t> m_queued;   // not yet taken by the sender
  size_t m_unsent = 0;             // queued bytes plus what the sender still holds
  uint64_t m_dropped = 0;
  Clock::time_point m_fullSince{};
  bool m_shutDown = false;
  std::vector<uint8_t> m_sending;  // the connection thread's alone
  size_t m_sendOffset = 0;

  std::atomic<uint32_t> m_rtcpPorts{0};  // video port << 16 | audio port
  std::atomic<int64_t> m_lastActivity;   // Clock ticks
  std::atomic<bool> m_completedRequest{false};
};

class RtspServerHooks {
 public:
  enum class PlayAnswer {
    kPlaying,   // the client was added: 200 OK
    kRefused,   // the connection is closed without a reply (nothing was ever started)
    kNoStream,  // the served identifier has no stream: an error reply, the connection stays
  };

  virtual ~RtspServerHooks() = default;
  virtual std::string DescribeSdp() = 0;  // printed and sent by DESCRIBE
  virtual uint32_t Ssrc(int n) = 0;       // n = 0 video, 1 audio
  virtual uint16_t RtpPort() = 0;         // announced as server_port
  // PLAY. The connection's request state holds the URL, the port slots and the interleaved flag.
  virtual PlayAnswer AddClient(const std::shared_ptr<RtspConnection>& connection) = 0;
  // TEARDOWN, or a playing connection that went away.
  virtual void RemoveClient(const std::shared_ptr<RtspConnection>& connection) = 0;
};

class RtspServer {
 public:
  enum class StartResult { kOk, kSocketFailed, kBindFailed };

  explicit RtspServer(RtspServerHooks* hooks, RtspServerLimits limits = {});
  ~RtspServer();  // stops

  // Listens on all local addresses (address reuse, the system's maximum backlog); port 0 picks a
  // free port (tests). rtcpFd, when not -1, is the UDP socket UDP clients send their RTCP to; it
  // stays the caller's.
  StartResult Start(uint16_t port, int rtcpFd = -1);
  // Closes the listening socket and every connection, and joins all threads.
  void Stop();
  uint16_t Port() const { return m_port; }
  size_t ConnectionCount() const;  // connections whose threads still run
  const RtspServerLimits& Limits() const { return m_limits; }

 private:
  struct Running {
    std::shared_ptr<RtspConnection> connection;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  void AcceptOne();
  // At the cap: the oldest connection that never completed a request is closed to make room.
  bool MakeRoom();
  void ReceiveRtcp();
  void ServeConnection(std::shared_ptr<RtspConnection> connection);
  void ReapFinished();  // joins the threads of connections that ended

  RtspServerHooks* m_hooks;
  const RtspServerLimits m_limits;
  int m_listenFd = -1;
  int m_wakeFd = -1;  // eventfd that ends the accept loop
  int m_rtcpFd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptThread;
  mutable std::mutex m_connectionsLock;
  std::vector<Running> m_connections;
};

}  // namespace orbelle
