#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "RtspConsole.h"
#include "RtspMethods.h"
#include "orbelle/gateway/RtspServer.h"

namespace orbelle {
namespace {

using Clock = RtspConnection::Clock;

// The last reply (TEARDOWN's) gets this long to leave before the connection closes.
constexpr std::chrono::milliseconds kFinalFlush{1000};

// Only the process's first VLC client is pointed out.
std::atomic<bool> g_vlcAnnounced{false};

void PrepareSocket(int fd, int sendBuffer) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

int MillisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

// Why a connection ends before its client is done with it.
enum class Ending { kNone, kClosed, kRequestTimeout, kSessionTimeout, kNotReading };

// The connection's own loop: requests in, queued replies and packets out, and the deadlines that
// keep a silent or stalled client from holding its thread.
class ConnectionLoop {
 public:
  ConnectionLoop(RtspServerHooks* hooks, const RtspServerLimits& limits,
                 const std::shared_ptr<RtspConnection>& connection, const std::atomic<bool>& stopping)
      : m_hooks(hooks), m_limits(limits), m_connection(connection), m_request(connection->Request()),
        m_stopping(stopping), m_lastRequest(connection->AcceptedAt()) {}

  void Run() {
    while (!m_stopping && !m_done) {
      AnswerBufferedRequests();
      if (m_done) break;
      if (m_connection->SendQueued() == RtspConnection::SendResult::kFailed) {
        m_ending = Ending::kClosed;
        break;
      }
      if (CheckDeadlines()) break;
      WaitAndReceive();
    }
    if (m_ending == Ending::kNone && !m_stopping) FlushBeforeClosing();
    ReportEnding();
  }

 private:
  bool HasSession() const { return m_request.setupCount > 0 || m_request.playing; }

  // Requests are answered while the output keeps up; a client that sends without reading waits.
  void AnswerBufferedRequests() {
    while (!m_done) {
      if (m_connection->QueuedBytes() >= m_limits.backlogBytes) return;
      std::string text;
      const RequestRead read = TakeRequest(&m_request, &text);
      if (read == RequestRead::kNeedMore) return;
      if (read == RequestRead::kInterleaved) {
        m_connection->NoteActivity();
        continue;
      }
      if (read == RequestRead::kFull) {
        m_done = true;
        return;
      }
      ConsolePrint("request=<<\n%s\n>>\n", text.c_str());
      if (text.find("LibVLC") != std::string::npos && !g_vlcAnnounced.exchange(true)) {
        m_request.sawVlc = true;
        ConsolePrint("\t*** VLC\n");
      }
      if (read == RequestRead::kMalformed) {
        m_done = true;
        return;
      }
      m_lastRequest = Clock::now();
      m_connection->NoteActivity();
      m_connection->NoteCompletedRequest();
      if (!AnswerRequest(m_hooks, m_limits, m_connection)) m_done = true;
    }
  }

  // True when the connection is to end now.
  bool CheckDeadlines() {
    const Clock::time_point now = Clock::now();
    const Clock::time_point full = m_connection->FullSince();
    if (full != Clock::time_point{} && now - full >= m_limits.fullBacklogTimeout) {
      m_ending = Ending::kNotReading;
      return true;
    }
    if (now >= Deadline()) {
      m_ending = HasSession() ? Ending::kSessionTimeout : Ending::kRequestTimeout;
      return true;
    }
    return false;
  }

  // Without a session every request must complete in time; a session lives on requests and RTCP.
  Clock::time_point Deadline() const {
    if (!HasSession()) return m_lastRequest + m_limits.requestTimeout;
    return std::max(m_lastRequest, m_connection->LastActivity()) + m_limits.sessionTimeout;
  }

  void WaitAndReceive() {
    Clock::time_point wakeAt = Deadline();
    const Clock::time_point full = m_connection->FullSince();
    if (full != Clock::time_point{}) wakeAt = std::min(wakeAt, full + m_limits.fullBacklogTimeout);
    const bool roomToRead = m_request.Room() > 0;
    pollfd watch[2] = {
        {m_connection->Fd(),
         static_cast<short>((roomToRead ? POLLIN : 0) | (m_connection->QueuedBytes() > 0 ? POLLOUT : 0)), 0},
        {m_connection->WakeFd(), POLLIN, 0}};
    const int ready = poll(watch, 2, MillisUntil(wakeAt));
    if (ready <= 0) return;  // a deadline, or a signal: the loop looks again
    if (watch[1].revents & POLLIN) m_connection->ClearWake();
    if (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) Receive();
  }

  void Receive() {
    const size_t room = m_request.Room();
    if (room == 0) return;
    const ssize_t got = recv(m_connection->Fd(), m_request.buffer + m_request.fill, room, MSG_DONTWAIT);
    if (got > 0) {
      m_request.fill += static_cast<size_t>(got);
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    m_ending = Ending::kClosed;
    m_done = true;
  }

  // TEARDOWN's reply goes out before the connection closes, if the client takes it soon.
  void FlushBeforeClosing() {
    const Clock::time_point until = Clock::now() + kFinalFlush;
    while (m_connection->SendQueued() == RtspConnection::SendResult::kPending && Clock::now() < until) {
      pollfd writable{m_connection->Fd(), POLLOUT, 0};
      poll(&writable, 1, MillisUntil(until));
    }
  }

  void ReportEnding() const {
    switch (m_ending) {
      case Ending::kRequestTimeout:
        ConsolePrint("No complete request in %lld ms\n", static_cast<long long>(m_limits.requestTimeout.count()));
        break;
      case Ending::kSessionTimeout:
        ConsolePrint("Session timed out after %lld ms without a request or RTCP\n",
                     static_cast<long long>(m_limits.sessionTimeout.count()));
        break;
      case Ending::kNotReading:
        ConsolePrint("Client stopped reading\n");
        break;
      default:
        break;
    }
    if (const uint64_t dropped = m_connection->DroppedPackets())
      ConsolePrint("Dropped %llu packets the client did not read\n", static_cast<unsigned long long>(dropped));
  }

  RtspServerHooks* m_hooks;
  const RtspServerLimits& m_limits;
  const std::shared_ptr<RtspConnection>& m_connection;
  RtspRequestState& m_request;
  const std::atomic<bool>& m_stopping;
  Clock::time_point m_lastRequest;
  bool m_done = false;
  Ending m_ending = Ending::kNone;
};

}  // namespace

void RtspServer::ServeConnection(std::shared_ptr<RtspConnection> connection) {
  PrepareSocket(connection->Fd(), m_limits.socketSendBuffer);
  ConnectionLoop(m_hooks, m_limits, connection, m_stopping).Run();
  ConsolePrint("Close connection\n");
  // The gateway lets go of a playing client before the socket can close, so it never sends to a
  // descriptor that has been reused.
  RtspRequestState& request = connection->Request();
  if (request.playing) {
    m_hooks->RemoveClient(connection);
    request.playing = false;
  }
  // The peer sees the end now; the descriptor itself closes with the last holder of the connection.
  connection->Shutdown();
}

}  // namespace orbelle
