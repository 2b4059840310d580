// A minimal RTSP 1.0 client over loopback, written from the RFC: raw requests and replies for
// byte-exact checks, the usual OPTIONS / DESCRIBE / SETUP (UDP or interleaved) / PLAY / TEARDOWN
// steps, and interleaved frames read off the connection. Every read is bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using std::chrono::milliseconds;
inline constexpr milliseconds kRtspWait{3000};

struct RtspReply {
  int status = 0;
  std::string head;  // status line and headers, each ending in CR LF
  std::string body;
  // The value of a header (case-insensitive name), empty when absent.
  std::string Header(const std::string& name) const;
};

// Parses one whole reply text (head, blank line, Content-Length body).
bool ParseRtspReply(const std::string& text, RtspReply* reply);

struct InterleavedFrame {
  int channel = 0;
  std::string packet;
};

// Two adjacent loopback UDP ports for RTP and RTCP, with room for a burst of packets.
class UdpPortPair {
 public:
  UdpPortPair();  // check Open()
  ~UdpPortPair();
  UdpPortPair(const UdpPortPair&) = delete;
  UdpPortPair& operator=(const UdpPortPair&) = delete;

  bool Open() const { return rtp_ >= 0; }
  uint16_t RtpPort() const { return port_; }
  int RtpFd() const { return rtp_; }
  int RtcpFd() const { return rtcp_; }
  // "RTP/AVP;unicast;client_port=<rtp>-<rtcp>"
  std::string Transport() const;
  // One RTP datagram, or empty after timeout.
  std::string Receive(milliseconds timeout) const;
  // Every RTP datagram that arrives within the time.
  std::vector<std::string> Collect(milliseconds during) const;
  // One datagram from the RTCP port to a loopback port.
  bool SendRtcp(uint16_t toPort, const std::string& bytes) const;

 private:
  int rtp_ = -1;
  int rtcp_ = -1;
  uint16_t port_ = 0;
};

class RtspClient {
 public:
  RtspClient() = default;
  explicit RtspClient(uint16_t port) { Connect(port); }
  ~RtspClient();  // closes without TEARDOWN
  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  bool Connect(uint16_t port);  // to 127.0.0.1
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close();

  // ---- raw bytes ----
  bool SendRaw(const std::string& bytes);  // the whole text, or false
  // One reply text (head and Content-Length body); empty when none came in time.
  std::string ReadReplyText(milliseconds timeout = kRtspWait);
  std::string Exchange(const std::string& request, milliseconds timeout = kRtspWait);
  // Up to n bytes: fewer only when the server closed or the time ran out.
  std::string ReadBytes(size_t n, milliseconds timeout = kRtspWait);
  // True when the server closed the connection within timeout; what came before stays in Buffered().
  bool ClosedByServer(milliseconds timeout = kRtspWait);
  const std::string& Buffered() const { return buffer_; }
  // Interleaved frames ("$", channel, 16-bit length, packet) that arrive within the time.
  std::vector<InterleavedFrame> ReadInterleaved(milliseconds during);

  // ---- requests with this client's own CSeq counter ----
  // Sends "METHOD url RTSP/1.0" with CSeq, the session once there is one and the extra header
  // lines (each ending in CR LF); false with *error unless a reply for this CSeq came.
  bool Request(const std::string& method, const std::string& url, const std::string& headers, RtspReply* reply,
               std::string* error, milliseconds timeout = kRtspWait);
  // OPTIONS, DESCRIBE, SETUP of the first track with transport ("RTP/AVP;unicast;client_port=..."
  // or "RTP/AVP/TCP;unicast;interleaved=0-1"), then PLAY; each must answer 200.
  bool Play(const std::string& url, const std::string& transport, std::string* error);
  // TEARDOWN without waiting for its reply.
  void SendTeardown();
  const std::string& Session() const { return session_; }

 private:
  // Appends what arrives before the deadline; false on time-out, close or error.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  // Takes the whole interleaved frames off the front of the buffer (into frames, unless null).
  void TakeInterleaved(std::vector<InterleavedFrame>* frames);

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
  int cseq_ = 0;
  std::string url_;
  std::string session_;
};

}  // namespace testsupport
