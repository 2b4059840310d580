/*
 * Carries datagrams both ways over one UDP socket: Run binds it and hands what arrives to the
 * camera callback until the stop flag is set, while SendDatagram sends to one fixed destination.
 * Sending works only while Run has the socket open; m_socketLock keeps a sender from using it
 * while it is being closed.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BridgeSides.h"

namespace orbelle {

namespace {

// The rest of a longer datagram is lost, as recv discards what does not fit.
constexpr size_t kDatagramCapacity = 4096;
constexpr int kSendBufferBytes = 0x1400000;
constexpr int kStopCheckMsec = 100;

}  // namespace

UdpSide::UdpSide(uint16_t listenPort, const std::string& destinationAddress, uint16_t destinationPort,
                 ToCamera toCamera, const std::atomic<bool>& stopping)
    : m_listenPort(listenPort), m_toCamera(std::move(toCamera)), m_stopping(stopping) {
  m_destination.sin_family = AF_INET;
  m_destination.sin_port = htons(destinationPort);
  // Takes numeric IPv4 addresses only. With a host name or an empty string the flag stays false
  // and SendDatagram drops everything, while receiving still works.
  m_destinationValid = inet_pton(AF_INET, destinationAddress.c_str(), &m_destination.sin_addr) == 1;
}

UdpSide::~UdpSide() {
  CloseSocket();
}

bool UdpSide::OpenSocket() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::fputs("Create sdi capture Socket!\n", stderr);
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(m_listenPort);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::fputs("Bind socket.\n", stderr);
    close(s);
    return false;
  }
  std::printf("iClientSocketInit OK\n");
  socklen_t localLength = sizeof local;
  getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength);
  // Published only once bound, so a sender finds either -1 or a usable socket. The port is the one
  // really bound, also when 0 was asked for.
  std::lock_guard<std::mutex> lock(m_socketLock);
  m_socket = s;
  m_port = ntohs(local.sin_port);
  return true;
}

void UdpSide::CloseSocket() {
  std::lock_guard<std::mutex> lock(m_socketLock);
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  m_port = 0;
}

void UdpSide::Run() {
  std::printf("Net Process pthread IN, iIndex = %d.\n", 0);
  std::printf("Start iSockeInit iClientSock\n");
  if (!OpenSocket()) {
    std::fputs("iClientSocketInit failed.\n", stderr);
    return;
  }
  const int sendBuffer = kSendBufferBytes;
  const int broadcast = 1;
  setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  // Without this, sending to a broadcast address is refused.
  setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);

  uint8_t datagram[kDatagramCapacity];
  while (!m_stopping.load()) {
    // Waiting in short slices keeps Stop prompt.
    pollfd ready{m_socket, POLLIN, 0};
    const int polled = poll(&ready, 1, kStopCheckMsec);
    // A timeout or an interrupting signal only leads back to the stop check.
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    const ssize_t received = recv(m_socket, datagram, sizeof datagram, 0);
    if (received < 0) {
      std::printf("Client Recv data failed.\n");
      // Keeps a lasting error from turning the loop into a busy one.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A result of 0 is an empty datagram, not a closed connection as in TCP, and is passed on too.
    if (m_toCamera) m_toCamera(datagram, static_cast<size_t>(received));
  }
  CloseSocket();
}

// One call makes one datagram. The result of sendto is not looked at, so the caller does not learn
// of a failed send.
void UdpSide::SendDatagram(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(m_socketLock);
  if (m_socket < 0 || !m_destinationValid) return;
  sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_destination),
         sizeof m_destination);
}

}  // namespace orbelle
