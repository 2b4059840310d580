// The RTSP 1.0 server: an accept thread and one thread per connection. It answers OPTIONS,
// DESCRIBE, SETUP, PLAY and TEARDOWN and leaves the media side (SDP, client lists) to its hooks.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/gateway/RtspRequest.h"

namespace orbelle {

// One client connection. The gateway keeps it in a session's client list while it plays; the
// send lock keeps replies and interleaved packets from cutting into one another.
class RtspConnection {
 public:
  RtspConnection(int fd, const sockaddr_in& peer);
  ~RtspConnection();  // closes the socket
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  int Fd() const { return m_fd; }
  const sockaddr_in& Peer() const { return m_peer; }
  RtspRequestState& Request() { return m_request; }  // the connection thread's own

  // The whole buffer or false. Used for replies.
  bool SendAll(const void* data, size_t length);
  // "$", channel, 16-bit length, packet. A packet is sent whole or not at all: when the socket
  // has no room, it is dropped; a connection that stalls part-way through is shut down so the
  // client never sees a cut frame.
  void SendInterleaved(int channel, const uint8_t* packet, size_t length);
  // Wakes the connection thread (stop, or the server going away).
  void Shutdown();

 private:
  int m_fd;
  sockaddr_in m_peer;
  RtspRequestState m_request;
  std::mutex m_sendLock;
  bool m_broken = false;
  std::vector<uint8_t> m_frame;  // one interleaved frame, under the send lock
};

class RtspServerHooks {
 public:
  virtual ~RtspServerHooks() = default;
  virtual std::string DescribeSdp() = 0;  // printed and sent by DESCRIBE
  virtual uint32_t Ssrc(int n) = 0;       // n = 0 video, 1 audio
  virtual uint16_t RtpPort() = 0;         // announced as server_port
  // PLAY: 0 or -1 (the connection is then closed without a reply). The connection's request
  // state holds the URL, the port slots and the interleaved flag.
  virtual int AddClient(const std::shared_ptr<RtspConnection>& connection) = 0;
  // TEARDOWN, or a playing connection that went away.
  virtual void RemoveClient(const std::shared_ptr<RtspConnection>& connection) = 0;
};

class RtspServer {
 public:
  enum class StartResult { kOk, kSocketFailed, kBindFailed };

  explicit RtspServer(RtspServerHooks* hooks);
  ~RtspServer();  // stops

  // Listens on all local addresses (address reuse, the system's maximum backlog); port 0 picks a
  // free port (tests).
  StartResult Start(uint16_t port);
  // Closes the listening socket and every connection, and joins all threads.
  void Stop();
  uint16_t Port() const { return m_port; }
  size_t ConnectionCount() const;  // connections whose threads still run

 private:
  void AcceptLoop();
  void ServeConnection(std::shared_ptr<RtspConnection> connection);
  void ReapFinished();  // joins the threads of connections that ended

  RtspServerHooks* m_hooks;
  int m_listenFd = -1;
  int m_wakeFd = -1;  // eventfd that ends the accept loop
  uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptThread;
  mutable std::mutex m_connectionsLock;
  struct Running {
    std::shared_ptr<RtspConnection> connection;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Running> m_connections;
};

}  // namespace orbelle
