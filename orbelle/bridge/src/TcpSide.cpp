/*
 * Serves one TCP client at a time: Run opens the listener, waits for a client and hands its bytes
 * to the camera callback until it leaves, then waits for the next. Repeated receive errors make
 * Run build a new listener. SendToClient carries data the other way and may run on another thread,
 * so m_sendLock guards changes to the client descriptor. A failed send only shuts the connection
 * down; the descriptor is closed in ReleaseClient, once the receive loop has ended.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BridgeSides.h"
#include "DiagnosticFiles.h"
#include "platform/socket_errors.h"

namespace orbelle {

namespace {

constexpr int kIndex = 0;  // the one bridge instance's number in the console texts
constexpr int kBacklog = 2;
constexpr size_t kReceiveCapacity = 1024;
// 20 MiB. The client socket does not block, so a full buffer makes a send fail, which costs the
// client its connection.
constexpr int kSendBufferBytes = 0x1400000;
constexpr int kClientTimeoutMsec = 1000;
constexpr int kAcceptPollMsec = 100;
constexpr int kErrorsBeforeRebuild = 6;
// Winsock's would-block number; errno values are translated to Winsock numbers before they are
// compared with it.
constexpr int kWouldBlock = 10035;

void Pause(int msec) {
  std::this_thread::sleep_for(std::chrono::milliseconds(msec));
}

// Takes only int conversions, at most three; arguments the format does not use are ignored. Text
// beyond 159 characters is cut.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

TcpSide::TcpSide(uint16_t port, std::string eventLogPath, ToCamera toCamera,
                 const std::atomic<bool>& stopping)
    : m_configuredPort(port),
      m_listenPort(port),
      m_eventLogPath(std::move(eventLogPath)),
      m_toCamera(std::move(toCamera)),
      m_stopping(stopping) {}

TcpSide::~TcpSide() {
  {
    // The lock has to be released before ReleaseClient, which takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(m_sendLock);
    DropClientLocked();
  }
  ReleaseClient();
  CloseListener();
}

void TcpSide::Log(const std::string& text) const {
  diag::AppendTimestamped(m_eventLogPath, text);
}

bool TcpSide::OpenListener() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf("vpNetworkTcpProcessThread[%d] create socket error [%d].\n", kIndex,
                plat::WinsockErrorFromErrno(errno));
    Log("socket fail\r\n");
    return false;
  }
  const int reuse = 1;
  // Lets a rebuilt listener bind the port while old connections on it still linger. A failure is
  // reported, but the listener is opened anyway.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    std::printf("setsockopt fail");
    Log("setsockopt fail\r\n");
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(m_listenPort);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::printf("server : bind error\n");
    Log("bind fail\r\n");
    close(s);
    return false;
  }
  if (listen(s, kBacklog) != 0) {
    std::printf("server : listen port %d error\n", m_listenPort);
    close(s);
    return false;
  }
  // Reads back the port really bound: with port 0 the system picks one, say 40000, and the next
  // OpenListener binds 40000 again.
  socklen_t localLength = sizeof local;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength);
  m_listenPort = ntohs(local.sin_port);  // a rebuild takes the same port again
  m_listener = s;
  m_port = m_listenPort;
  return true;
}

void TcpSide::CloseListener() {
  if (m_listener >= 0) close(m_listener);
  m_listener = -1;
  m_port = 0;
}

void TcpSide::Run() {
  std::printf("vpNetworkTcpProcessThread: iIndex = %d, port = %d\n", kIndex, m_configuredPort);
  while (!m_stopping.load()) {
    // A listener that cannot be opened ends Run for good; there is no retry.
    if (!OpenListener()) return;
    ClientEnd end = ClientEnd::kGone;
    while (end == ClientEnd::kGone) {
      const int client = WaitForClient();
      if (client < 0) {
        end = ClientEnd::kStopping;
        break;
      }
      AdoptClient(client);
      end = ReceiveFromClient();
      ReleaseClient();
      Pause(1);
    }
    // After kRebuildListener the listener is already closed and this does nothing, since
    // CloseListener leaves -1 behind.
    CloseListener();
  }
}

// Returns a non-blocking client descriptor, or -1 only when the bridge is stopping. The short poll
// lets the stop flag be seen within about 100 ms.
int TcpSide::WaitForClient() {
  std::printf("%d: Wait For Accept\n", kIndex);
  Log("Wait For Accept\r\n");
  // One complaint per waiting period: the poll repeats ten times a second.
  bool complained = false;
  while (!m_stopping.load()) {
    pollfd pending{m_listener, POLLIN, 0};
    if (poll(&pending, 1, kAcceptPollMsec) > 0) {
      const int client = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client >= 0) return client;
    }
    if (!complained) {
      std::printf("%d: Accept Error\r\n", kIndex);
      complained = true;
    }
  }
  return -1;
}

void TcpSide::AdoptClient(int client) {
  const std::string done = Format("%d: Accept Done\r\n", kIndex);
  std::fputs(done.c_str(), stdout);
  Log(done);
  const int sendBuffer = kSendBufferBytes;
  // Split into seconds and microseconds: 1000 ms gives 1 s and 0, while 1500 would give 1 s and
  // 500000.
  timeval timeout{kClientTimeoutMsec / 1000, (kClientTimeoutMsec % 1000) * 1000};
  setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_client = client;
    m_clientPresent = true;
  }
  // Until m_clientReady is set, SendToClient discards its data, so a new client gets nothing
  // during its first 100 ms.
  Pause(100);
  m_clientReady = true;
}

TcpSide::ClientEnd TcpSide::ReceiveFromClient() {
  uint8_t buffer[kReceiveCapacity];
  // Counts over the whole connection; data received in between does not reset it.
  int errors = 0;
  // A failed send clears the flag from the other side, which ends this loop with kGone.
  while (m_clientPresent.load()) {
    if (m_stopping.load()) return ClientEnd::kStopping;
    const ssize_t received = recv(m_client, buffer, sizeof buffer, 0);
    if (received > 0) {
      if (m_toCamera) m_toCamera(buffer, static_cast<size_t>(received));
      continue;
    }
    if (received == 0) {
      Log("Recv fail, Reconnect\r\n");
      {
        std::lock_guard<std::mutex> lock(m_sendLock);
        DropClientLocked();
      }
      std::printf("%d: $$$$$$$$$$$$$$$$ Recv fail, Reconnect Exit.\n", kIndex);
      Log("Recv fail, Reconnect Exit\r\n");
      return ClientEnd::kGone;
    }
    const int err = plat::WinsockErrorFromErrno(errno);
    // No data yet is the normal idle case of a non-blocking socket; the pause keeps the loop from
    // spinning.
    if (err == kWouldBlock) {
      Pause(1);
      continue;
    }
    Log(Format("recv err=%d\r\n", err));
    std::printf("%d: 111 error, iRet = %d, err = %d!\n", kIndex, static_cast<int>(received), err);
    std::fputs("Recv\n", stderr);
    if (++errors < kErrorsBeforeRebuild) continue;
    std::printf("%d: $$$$$$$$$$$$$$$$ Recv fail 1, Reconnect.\n", kIndex);
    Log("0 > iRet && 10035 != err, Reconnect\r\n");
    {
      std::lock_guard<std::mutex> lock(m_sendLock);
      DropClientLocked();
    }
    CloseListener();
    std::printf("%d: $$$$$$$$$$$$$$$$ Recv fail 1, Reconnect Exit.\n", kIndex);
    Log("0 > iRet && 10035 != err, Reconnect Exit\r\n");
    return ClientEnd::kRebuildListener;
  }
  return ClientEnd::kGone;
}

// The caller holds m_sendLock.
void TcpSide::DropClientLocked() {
  // Shut down rather than close: the receive loop may still be inside recv on this descriptor,
  // and a closed number could be reused by another socket meanwhile.
  if (m_clientPresent.load() && m_client >= 0) shutdown(m_client, SHUT_RDWR);
  m_clientPresent = false;
  m_clientReady = false;
}

void TcpSide::ReleaseClient() {
  // Under the lock, so that no send can be using the descriptor while it is closed.
  std::lock_guard<std::mutex> lock(m_sendLock);
  m_clientPresent = false;
  m_clientReady = false;
  if (m_client >= 0) close(m_client);
  m_client = -1;
}

void TcpSide::SendToClient(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_sendLock);
  // Data without a ready client is dropped, not queued.
  if (!m_clientPresent.load() || !m_clientReady.load() || m_client < 0) return;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the process.
  const ssize_t sent = send(m_client, data, length, MSG_NOSIGNAL);
  if (sent <= 0) {
    // An error or nothing taken: the client is treated as gone and its receive loop ends.
    DropClientLocked();
  } else if (static_cast<size_t>(sent) != length) {
    std::printf("\r\n iBufferTcpSendProcess: ret<%d> != iLength<%d>****************\n",
                static_cast<int>(sent), static_cast<int>(length));
  }
}

}  // namespace orbelle
