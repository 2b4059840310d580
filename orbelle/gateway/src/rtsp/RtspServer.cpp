#include "orbelle/gateway/RtspServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "RtspConsole.h"

namespace orbelle {
namespace {

// After a failed accept (out of descriptors, say) the loop pauses this long instead of spinning.
constexpr int kAcceptRetryMs = 100;
// RTCP datagrams read per wake-up, so a flood cannot keep the accept loop from accepting.
constexpr int kRtcpBatch = 64;

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void Wake(int eventFd) {
  uint64_t one = 1;
  ssize_t written = write(eventFd, &one, sizeof one);
  (void)written;  // a full counter already means "wake up"
}

}  // namespace

RtspServer::RtspServer(RtspServerHooks* hooks, RtspServerLimits limits) : m_hooks(hooks), m_limits(limits) {}

RtspServer::~RtspServer() {
  Stop();
}

RtspServer::StartResult RtspServer::Start(uint16_t port, int rtcpFd) {
  if (m_listenFd >= 0) return StartResult::kBindFailed;  // already listening
  m_rtcpFd = rtcpFd;

  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_listenFd < 0 || m_wakeFd < 0) {
    CloseIfOpen(&m_listenFd);
    CloseIfOpen(&m_wakeFd);
    return StartResult::kSocketFailed;
  }
  int on = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listenFd, SOMAXCONN) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseIfOpen(&m_listenFd);
    CloseIfOpen(&m_wakeFd);
    return StartResult::kBindFailed;
  }
  m_port = ntohs(address.sin_port);

  m_stopping = false;
  try {
    m_acceptThread = std::thread(&RtspServer::AcceptLoop, this);
  } catch (const std::system_error&) {
    CloseIfOpen(&m_listenFd);
    CloseIfOpen(&m_wakeFd);
    return StartResult::kSocketFailed;
  }
  return StartResult::kOk;
}

void RtspServer::Stop() {
  if (m_listenFd < 0) return;
  m_stopping = true;
  Wake(m_wakeFd);
  if (m_acceptThread.joinable()) m_acceptThread.join();

  std::vector<Running> running;
  {
    std::lock_guard<std::mutex> hold(m_connectionsLock);
    running.swap(m_connections);
  }
  for (Running& each : running) each.connection->Shutdown();
  for (Running& each : running) each.thread.join();
  running.clear();

  CloseIfOpen(&m_listenFd);
  CloseIfOpen(&m_wakeFd);
  m_rtcpFd = -1;  // the caller's
}

size_t RtspServer::ConnectionCount() const {
  std::lock_guard<std::mutex> hold(m_connectionsLock);
  size_t live = 0;
  for (const Running& each : m_connections) {
    if (!each.done->load()) ++live;
  }
  return live;
}

void RtspServer::ReapFinished() {
  std::vector<Running> finished;
  {
    std::lock_guard<std::mutex> hold(m_connectionsLock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joining returns at once: the thread has nothing left to do after marking itself done. The
  // connection, and with it the socket, goes when its last holder lets go.
  for (Running& each : finished) each.thread.join();
}

void RtspServer::AcceptLoop() {
  while (!m_stopping) {
    pollfd watch[3] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {m_rtcpFd, POLLIN, 0}};
    const int ready = poll(watch, m_rtcpFd >= 0 ? 3 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[1].revents & POLLIN) {
      uint64_t count;
      ssize_t got = read(m_wakeFd, &count, sizeof count);
      (void)got;
    }
    if (m_stopping) break;
    ReapFinished();
    if (m_rtcpFd >= 0 && (watch[2].revents & POLLIN)) ReceiveRtcp();
    if (watch[0].revents & POLLIN) AcceptOne();
  }
}

void RtspServer::AcceptOne() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      pollfd wakeOnly{m_wakeFd, POLLIN, 0};
      poll(&wakeOnly, 1, kAcceptRetryMs);
    }
    return;
  }
  if (!MakeRoom()) {
    ConsolePrint("Too many connections (%zu): refused one\n", m_limits.maxConnections);
    close(fd);
    return;
  }
  Running entry;
  entry.connection = std::make_shared<RtspConnection>(fd, peer, m_limits.backlogBytes);
  entry.done = std::make_shared<std::atomic<bool>>(false);
  try {
    entry.thread = std::thread([this, connection = entry.connection, done = entry.done] {
      ServeConnection(connection);
      done->store(true);
      Wake(m_wakeFd);  // the accept loop reaps the thread and lets go of the connection
    });
  } catch (const std::system_error&) {
    return;  // the connection closes as entry goes
  }
  std::lock_guard<std::mutex> hold(m_connectionsLock);
  m_connections.push_back(std::move(entry));
}

bool RtspServer::MakeRoom() {
  Running evicted;
  {
    std::lock_guard<std::mutex> hold(m_connectionsLock);
    size_t live = 0;
    auto idlest = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
      if (it->done->load()) continue;
      ++live;
      if (it->connection->CompletedARequest()) continue;
      if (idlest == m_connections.end() || it->connection->AcceptedAt() < idlest->connection->AcceptedAt()) idlest = it;
    }
    if (live < m_limits.maxConnections) return true;
    if (idlest == m_connections.end()) return false;
    evicted = std::move(*idlest);
    m_connections.erase(idlest);
  }
  // Clients that talk to us are kept; the oldest one that never sent a whole request makes room.
  // Its thread has no request to finish, so it ends at once.
  ConsolePrint("Too many connections (%zu): closed one that sent no request\n", m_limits.maxConnections);
  evicted.connection->Shutdown();
  evicted.thread.join();
  return true;
}

void RtspServer::ReceiveRtcp() {
  for (int i = 0; i < kRtcpBatch; ++i) {
    uint8_t datagram[1500];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = recvfrom(m_rtcpFd, datagram, sizeof datagram, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return;
    std::lock_guard<std::mutex> hold(m_connectionsLock);
    for (Running& each : m_connections) {
      if (each.connection->IsRtcpSource(from)) each.connection->NoteActivity();
    }
  }
}

}  // namespace orbelle
