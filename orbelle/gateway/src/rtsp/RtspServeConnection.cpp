#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "RtspConsole.h"
#include "RtspMethods.h"
#include "orbelle/gateway/RtspServer.h"

namespace orbelle {
namespace {

// A silent client is dropped after a day.
constexpr int kRequestWaitMs = 86'400 * 1000;
// Room for a burst of video to a client on a slow link.
constexpr int kSendBufferBytes = 8 * 1024 * 1024;

// Only the process's first VLC client is pointed out.
std::atomic<bool> g_vlcAnnounced{false};

// Waits for more of the request and appends it to the buffer. false on timeout, error, a closed
// connection, or a shutdown from Stop.
bool ReceiveMore(RtspConnection& connection) {
  RtspRequestState& request = connection.Request();
  for (;;) {
    pollfd readable{connection.Fd(), POLLIN, 0};
    int ready = poll(&readable, 1, kRequestWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    size_t room = request.Room();
    if (room == 0) return false;
    ssize_t got = recv(connection.Fd(), request.buffer + request.fill, room, 0);
    if (got > 0) {
      request.fill += static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return false;
  }
}

void PrepareSocket(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int size = kSendBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

void RtspServer::ServeConnection(std::shared_ptr<RtspConnection> connection) {
  PrepareSocket(connection->Fd());
  RtspRequestState& request = connection->Request();
  while (!m_stopping) {
    std::string text;
    RequestRead read = TakeRequest(&request, &text);
    if (read == RequestRead::kNeedMore) {
      if (!ReceiveMore(*connection)) break;
      continue;
    }
    if (read == RequestRead::kFull) break;
    ConsolePrint("request=<<\n%s\n>>\n", text.c_str());
    if (text.find("LibVLC") != std::string::npos && !g_vlcAnnounced.exchange(true)) {
      request.sawVlc = true;
      ConsolePrint("\t*** VLC\n");
    }
    if (read == RequestRead::kMalformed) break;
    if (!AnswerRequest(m_hooks, connection)) break;
  }
  ConsolePrint("Close connection\n");
  // The gateway lets go of a playing client before the socket can close, so it never sends to a
  // descriptor that has been reused.
  if (request.playing) {
    m_hooks->RemoveClient(connection);
    request.playing = false;
  }
  // The peer sees the end now; the descriptor itself closes with the last holder of the connection.
  connection->Shutdown();
}

}  // namespace orbelle
