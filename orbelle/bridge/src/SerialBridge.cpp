#include "orbelle/bridge/SerialBridge.h"

#include <mutex>
#include <thread>
#include <vector>

#include "BridgeSides.h"
#include "platform/paths.h"

namespace orbelle {

SerialBridgeSettings SerialBridgeSettings::Defaults() {
  SerialBridgeSettings s;
  s.diagnostics = SerialDiagnostics::Defaults();  // also makes the drive folder
  s.tcpEventLogPath = plat::MapDrivePath("d:\\FILER.txt");
  return s;
}

struct SerialBridge::Impl {
  Impl(SerialBridgeSettings s, CameraSend send)
      : settings(std::move(s)),
        cameraSend(std::move(send)),
        udp(
            settings.udpListenPort, settings.udpDestinationAddress, settings.udpDestinationPort,
            [this](const uint8_t* d, size_t n) { ToCameraAsFrames(d, n); }, stopping),
        tcp(
            settings.tcpPort, settings.tcpEventLogPath,
            [this](const uint8_t* d, size_t n) { ToCameraAsFrames(d, n); }, stopping),
        parser(settings.diagnostics, [this](const uint8_t* p, size_t n) { ToLocalPrograms(p, n); }) {}

  void ToCameraAsFrames(const uint8_t* data, size_t length) {
    if (!cameraSend) return;
    // The camera's answer to a failed send is not the bridge's to report.
    SendAsBridgeFrames(data, length, [this](const uint8_t* frame, size_t n) { cameraSend(frame, n); });
  }

  void ToLocalPrograms(const uint8_t* payload, size_t length) {
    // A length byte of 0 carries no bytes here; an empty TCP send would read as a lost client.
    if (length == 0) return;
    udp.SendDatagram(payload, length);
    tcp.SendToClient(payload, length);
  }

  SerialBridgeSettings settings;
  CameraSend cameraSend;
  std::atomic<bool> stopping{false};
  UdpSide udp;
  TcpSide tcp;
  SerialFrameParser parser;

  std::mutex lifecycleLock;
  std::thread udpThread;
  std::thread tcpThread;
};

SerialBridge::SerialBridge(SerialBridgeSettings settings, CameraSend cameraSend)
    : m_impl(std::make_unique<Impl>(std::move(settings), std::move(cameraSend))) {}

SerialBridge::~SerialBridge() {
  Stop();
}

void SerialBridge::Start() {
  std::lock_guard<std::mutex> lock(m_impl->lifecycleLock);
  if (m_impl->udpThread.joinable() || m_impl->tcpThread.joinable()) return;
  m_impl->stopping = false;
  m_impl->udpThread = std::thread([this] { m_impl->udp.Run(); });
  m_impl->tcpThread = std::thread([this] { m_impl->tcp.Run(); });
}

void SerialBridge::Stop() {
  std::lock_guard<std::mutex> lock(m_impl->lifecycleLock);
  m_impl->stopping = true;
  // Both threads look at the flag at least every 100 ms and close their sockets on the way out.
  if (m_impl->udpThread.joinable()) m_impl->udpThread.join();
  if (m_impl->tcpThread.joinable()) m_impl->tcpThread.join();
}

int SerialBridge::FrameAndSend(int type, const uint8_t* bytes, size_t length) {
  if (length > kSerialMaxPayload) return -1;  // the frame's length byte cannot hold it
  if (!m_impl->cameraSend) return -1;
  const std::vector<uint8_t> frame = BuildSerialFrame(type, bytes, length);
  return m_impl->cameraSend(frame.data(), frame.size());
}

void SerialBridge::Parse(const uint8_t* bytes, size_t length) {
  m_impl->parser.Parse(bytes, length);
}

uint16_t SerialBridge::UdpPort() const {
  return m_impl->udp.Port();
}
uint16_t SerialBridge::TcpPort() const {
  return m_impl->tcp.Port();
}
bool SerialBridge::TcpClientReady() const {
  return m_impl->tcp.ClientReady();
}

}  // namespace orbelle
