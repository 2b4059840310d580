// Test-side helpers for the gateway on top of the shared support library: the orbelle program
// started on a simulator, raw SETUP and PLAY requests, RTP header fields, and the burnt-in numbers of
// decoded pictures.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../qorserver/src/media/TestPattern.h"
#include "../qorserver/camera_test_support.h"
#include "../qorserver/sim_test_support.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "testsupport/orbelle_process.h"
#include "testsupport/process_stats.h"
#include "testsupport/rtsp_client.h"

namespace gwtest {

using testsupport::FreeLoopbackPort;
using testsupport::ReadFile;
using testsupport::RtspClient;
using testsupport::TempDir;

// A loopback UDP socket on a free port, with room for a burst of RTP packets.
struct UdpSocket : simtest::Udp {
  UdpSocket() {
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  // Every datagram that arrives within ms.
  std::vector<std::string> Collect(int ms) const {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::string d = Recv(20);
      if (!d.empty()) out.push_back(std::move(d));
    }
    return out;
  }
};

inline std::string Setup(RtspClient& c, const std::string& url, int cseq, const std::string& transport) {
  return c.Exchange("SETUP " + url + "/track0 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nTransport: " +
                    transport + "\r\n\r\n");
}

inline std::string Play(RtspClient& c, const std::string& url, int cseq) {
  return c.Exchange("PLAY " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nSession: 1234\r\n\r\n");
}

// RTP header fields.
inline int PayloadType(const std::string& packet) { return packet.size() >= 12 ? (packet[1] & 0x7F) : -1; }
inline bool Marker(const std::string& packet) { return packet.size() >= 12 && (packet[1] & 0x80) != 0; }
inline uint16_t Sequence(const std::string& packet) {
  return static_cast<uint16_t>((static_cast<uint8_t>(packet[2]) << 8) | static_cast<uint8_t>(packet[3]));
}
inline uint32_t Timestamp(const std::string& packet) {
  return (uint32_t{static_cast<uint8_t>(packet[4])} << 24) | (uint32_t{static_cast<uint8_t>(packet[5])} << 16) |
         (uint32_t{static_cast<uint8_t>(packet[6])} << 8) | static_cast<uint8_t>(packet[7]);
}

using camtest::Run;

// The burnt-in number of every width x height gray picture in file; -1 for one that cannot be read.
inline std::vector<int64_t> PictureNumbers(const std::string& file, int width, int height) {
  const std::string pixels = ReadFile(file);
  const size_t size = static_cast<size_t>(width) * height;
  std::vector<int64_t> out;
  for (size_t at = 0; at + size <= pixels.size(); at += size) {
    uint32_t n = 0;
    const auto* y = reinterpret_cast<const uint8_t*>(pixels.data() + at);
    out.push_back(qorsim::ReadTestPatternNumber(y, width, width, height, &n) ? int64_t{n} : -1);
  }
  return out;
}

using testsupport::OrbelleProcess;

// Writes rtspgw.xml into dir for the simulator at simPort, on free loopback ports, and starts orbelle
// there (sdp-hevc.txt lands there too) serving identifier; *rtspPort gets the RTSP port.
inline std::unique_ptr<OrbelleProcess> StartOrbelle(const std::string& dir, const std::string& video, uint16_t simPort,
                                                    const std::string& password, int identifier,
                                                    const std::vector<std::string>& extra, uint16_t* rtspPort) {
  testsupport::GatewaySettings settings;
  settings.video = video;
  settings.audio = "aac";
  settings.aacHz = 16000;
  settings.serverPort = simPort;
  settings.password = password;
  testsupport::WriteFile(dir + "/rtspgw.xml", testsupport::GatewayXml(&settings));
  *rtspPort = settings.rtspPort;
  std::vector<std::string> args = testsupport::HeadlessArgs(dir + "/rtspgw.xml", identifier);
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<OrbelleProcess>(ORBELLE_EXE, dir, args);
}

// A camera in group 1 with one channel (number 0, "main"): H.264 CIF at 25 frames a second with a
// key frame each second, no audio, unless the test changes it.
inline qorsim::CameraConfig OneChannelCamera(int id, int kbps) {
  qorsim::CameraConfig cam;
  cam.id = id;
  cam.groupId = 1;
  cam.name = "Cam" + std::to_string(id);
  qorsim::ChannelConfig ch;
  ch.id = 0;
  ch.name = "main";
  ch.codec = qorsim::VideoCodec::kH264;
  qorsim::SetResolutionClass(&ch, 3);
  ch.fps = 25;
  ch.bitrateKbps = kbps;
  ch.keyFrameInterval = 25;
  ch.audioCodec = qorsim::AudioCodec::kNone;
  cam.channels.push_back(ch);
  return cam;
}

// A simulator started from cfg, or null with *error; it stops when it goes.
inline std::unique_ptr<qorsim::Simulator> StartSimulator(const qorsim::SimConfig& cfg, std::string* error) {
  auto sim = std::make_unique<qorsim::Simulator>(cfg);
  if (!sim->Start(error)) return nullptr;
  return sim;
}

}  // namespace gwtest
