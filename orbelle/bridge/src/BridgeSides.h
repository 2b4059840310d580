// The two local sides of the serial bridge, each run by its own thread: the UDP side (datagrams
// in, camera payloads out as datagrams) and the TCP side (one client at a time, both ways).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace orbelle {

// Local data bound for the camera; the bridge cuts it into type-0 frames.
using ToCamera = std::function<void(const uint8_t* data, size_t length)>;

class UdpSide {
 public:
  UdpSide(uint16_t listenPort, const std::string& destinationAddress, uint16_t destinationPort,
          ToCamera toCamera, const std::atomic<bool>& stopping);
  ~UdpSide();

  void Run();  // the thread body; returns when stopping or when the socket cannot be made
  void SendDatagram(const uint8_t* data, size_t length);  // one camera payload, any thread
  uint16_t Port() const { return m_port.load(); }

 private:
  bool OpenSocket();
  void CloseSocket();

  const uint16_t m_listenPort;
  sockaddr_in m_destination{};
  bool m_destinationValid = false;
  ToCamera m_toCamera;
  const std::atomic<bool>& m_stopping;

  std::mutex m_socketLock;  // the socket is closed while payloads may be going out
  int m_socket = -1;
  std::atomic<uint16_t> m_port{0};
};

class TcpSide {
 public:
  TcpSide(uint16_t port, std::string eventLogPath, ToCamera toCamera, const std::atomic<bool>& stopping);
  ~TcpSide();

  void Run();  // the thread body
  // One camera payload to the client, when one is connected and ready (any thread).
  void SendToClient(const uint8_t* data, size_t length);
  uint16_t Port() const { return m_port.load(); }
  bool ClientReady() const { return m_clientReady.load(); }

 private:
  enum class ClientEnd { kGone, kRebuildListener, kStopping };

  bool OpenListener();
  void CloseListener();
  int WaitForClient();  // the connected socket, or -1 when stopping
  void AdoptClient(int client);
  ClientEnd ReceiveFromClient();
  void DropClientLocked();  // the caller holds m_sendLock
  void ReleaseClient();     // after the receive loop: the socket is closed here only
  void Log(const std::string& text) const;

  const uint16_t m_configuredPort;
  uint16_t m_listenPort;  // the configured one, or the one picked for port 0 (kept on rebuilds)
  const std::string m_eventLogPath;
  ToCamera m_toCamera;
  const std::atomic<bool>& m_stopping;

  int m_listener = -1;
  std::atomic<uint16_t> m_port{0};

  // The send lock: camera payloads go out to the client while this thread may drop it.
  std::mutex m_sendLock;
  int m_client = -1;
  std::atomic<bool> m_clientPresent{false};  // false once dropped; the receive loop then ends
  std::atomic<bool> m_clientReady{false};
};

}  // namespace orbelle
