// The serial bridge: datagrams to UDP 14551 and bytes from one TCP client on 5760 go to the served
// camera as type-0 frames; the camera's de-framed type-0 payloads go out as one UDP datagram to
// the broadcast destination and to the TCP client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orbelle/bridge/SerialFrame.h"

namespace orbelle {

struct SerialBridgeSettings {
  uint16_t udpListenPort = 14551;
  std::string udpDestinationAddress = "255.255.255.255";  // tests use 127.0.0.1
  uint16_t udpDestinationPort = 14550;
  uint16_t tcpPort = 5760;
  std::string tcpEventLogPath;  // "d:\FILER.txt" mapped by default; empty turns it off
  SerialDiagnostics diagnostics = SerialDiagnostics::Defaults();
  static SerialBridgeSettings Defaults();
};

class SerialBridge {
 public:
  // Sends one framed buffer to the served camera (the gateway's serial send); -1 while no camera
  // is served.
  using CameraSend = std::function<int(const uint8_t* bytes, size_t length)>;

  SerialBridge(SerialBridgeSettings settings, CameraSend cameraSend);
  ~SerialBridge();  // stops

  // Starts the UDP and the TCP thread. A socket or bind failure ends only the affected thread
  // (console text), as the rest of the program keeps working.
  void Start();
  void Stop();  // ends both threads and closes every socket

  // Frame and send: type 0 for bridge data, 1 for PTZ commands; the result of the camera send.
  int FrameAndSend(int type, const uint8_t* bytes, size_t length);

  // One chunk of serial data from the camera (the engine's event thread).
  void Parse(const uint8_t* bytes, size_t length);

  // For tests: the bound ports once the threads have them (0 before, or after a failure).
  uint16_t UdpPort() const;
  uint16_t TcpPort() const;
  bool TcpClientReady() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace orbelle
