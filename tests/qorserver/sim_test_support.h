// A small scripted client for the simulator's tests: blocking loopback sockets with time-outs,
// written independently of the simulator's own code.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorserver/Simulator.h"

namespace simtest {

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t Le32(const std::string& s, size_t at) {
  return Le32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}
inline uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
inline std::string CString(const std::string& s, size_t at, size_t size) {
  const std::string field = s.substr(at, size);
  return field.substr(0, field.find('\0'));
}

class Conn {
 public:
  Conn() = default;
  explicit Conn(uint16_t port) { Open(port); }
  ~Conn() { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Open(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until n bytes are buffered; returns them (fewer on time-out or close).
  std::string ReadExact(size_t n, int timeoutMs = 3000) {
    while (buf_.size() < n && Fill(timeoutMs) > 0) {
    }
    const size_t take = buf_.size() < n ? buf_.size() : n;
    std::string out = buf_.substr(0, take);
    buf_.erase(0, take);
    return out;
  }
  // One line without CR LF; empty on time-out or close.
  std::string ReadLine(int timeoutMs = 3000) {
    size_t eol;
    while ((eol = buf_.find("\r\n")) == std::string::npos) {
      if (Fill(timeoutMs) <= 0) return {};
    }
    std::string line = buf_.substr(0, eol);
    buf_.erase(0, eol + 2);
    return line;
  }
  // True when the peer closed the connection within timeoutMs (buffered bytes are dropped).
  bool ClosedByPeer(int timeoutMs = 3000) {
    for (;;) {
      const int r = Fill(timeoutMs);
      if (r < 0) return true;
      if (r == 0) return false;
    }
  }
  // Waits up to timeoutMs for more bytes: 1 got some, 0 time-out, -1 closed.
  int Fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return 0;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return -1;
    buf_.append(chunk, static_cast<size_t>(n));
    return 1;
  }
  std::string& Buffered() { return buf_; }

 private:
  int fd_ = -1;
  std::string buf_;
};

struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Udp() { close(fd); }
  void SendTo(uint16_t to, const std::string& text) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // One datagram, or empty after timeoutMs.
  std::string Recv(int timeoutMs) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

struct Received {
  std::string bytes;
  int64_t atMs;  // since the capture started
};

// CHANNEL and START for word to port on a logged-in control connection; returns the id
// announced in ACDPORT.
inline int AssignStream(Conn& ctl, uint32_t word, uint16_t port) {
  ctl.Send("CHANNEL 60, " + std::to_string(word) + " port " + std::to_string(port) + "\r\n");
  const std::string acd = ctl.ReadLine();
  EXPECT_EQ(0u, acd.rfind("ACDPORT", 0)) << acd;
  EXPECT_EQ("200 60, Command OK", ctl.ReadLine());
  ctl.Send("START 61, " + std::to_string(word) + "\r\n");
  EXPECT_EQ("200 61, Command OK", ctl.ReadLine());
  return std::atoi(acd.c_str() + acd.find(", ") + 2);
}

// Captures datagrams for ms, sending a keep-alive to the simulator's UDP port every
// keepAliveEveryMs (0 = never).
inline std::vector<Received> CaptureUdp(const Udp& udp, uint16_t simUdpPort, int ms, int keepAliveEveryMs,
                                        int streamId, uint32_t word, int* keepAlivesSent = nullptr) {
  using Clock = std::chrono::steady_clock;
  std::vector<Received> out;
  const auto start = Clock::now();
  auto nextKeepAlive = start;
  for (;;) {
    const auto now = Clock::now();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (elapsed >= ms) break;
    if (keepAliveEveryMs > 0 && now >= nextKeepAlive) {
      udp.SendTo(simUdpPort, "RECVPORT 70, sessionID " + std::to_string(streamId) + " channelID " +
                                 std::to_string(word) + "\r\n");
      if (keepAlivesSent != nullptr) ++*keepAlivesSent;
      nextKeepAlive += std::chrono::milliseconds(keepAliveEveryMs);
    }
    const std::string d = udp.Recv(10);
    if (!d.empty()) {
      out.push_back({d, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()});
    }
  }
  return out;
}

// A small configuration: two groups, three cameras, one user.
inline qorsim::SimConfig SmallConfig() {
  qorsim::SimConfig c;
  c.serverName = "Test Server";
  c.serverState = 3;
  c.users = {{"admin", "secret"}, {"op", "op1"}};
  c.groups = {{1, "Front", "front side", 0}, {7, "Back", "", 0}};
  qorsim::CameraConfig cam1;
  cam1.id = 10;
  cam1.groupId = 1;
  cam1.ip = "10.1.2.3";
  cam1.name = "Door";
  cam1.desc = "front door";
  cam1.extInfo = 5;
  qorsim::ChannelConfig main;
  main.id = 0;
  main.name = "Door main";
  main.fps = 25;
  main.bitrateKbps = 64;  // 320-byte frames, 640-byte key frames
  main.keyFrameInterval = 10;
  main.source = qorsim::VideoSource::kSynthetic;  // packet sizes follow the bitrate exactly
  qorsim::ChannelConfig sub = main;
  sub.id = 2;
  sub.name = "Door sub";
  sub.codec = qorsim::VideoCodec::kJpeg;
  qorsim::SetResolutionClass(&sub, 2);
  sub.fps = 10;
  cam1.channels = {main, sub};
  qorsim::CameraConfig cam2 = cam1;
  cam2.id = 11;
  cam2.name = "Hall";
  cam2.desc = "";
  cam2.state = 1;
  cam2.channels = {main};
  cam2.channels[0].audioCodec = qorsim::AudioCodec::kG711A;  // 2 x 20 ms per packet
  cam2.channels[0].audioUnitsPerPacket = 2;
  qorsim::CameraConfig cam3 = cam1;
  cam3.id = 300;
  cam3.groupId = 7;
  cam3.name = "Yard";
  cam3.channels = {main};
  cam3.channels[0].bitrateKbps = 4000;  // frames far above one packet: capped
  c.cameras = {cam1, cam2, cam3};
  return c;
}

// Logs in on an open control connection; returns the session (link) id from SEVERNAME, or -1.
inline int Login(Conn& c, const std::string& user, const std::string& password) {
  c.Send("USER 11, " + user + "\r\n");
  if (c.ReadLine().rfind("331 11", 0) != 0) return -1;
  c.Send("PASS 12, " + password + "\r\n");
  c.ReadLine();  // ACTPORT
  const std::string sever = c.ReadLine();
  if (c.ReadLine().rfind("230 12", 0) != 0) return -1;
  const size_t comma = sever.find(", ");
  return comma == std::string::npos ? -1 : std::atoi(sever.c_str() + comma + 2);
}

}  // namespace simtest
