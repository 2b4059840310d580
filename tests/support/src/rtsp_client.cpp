/*
 * Speaks RTSP over one TCP connection and receives RTP over a pair of UDP sockets. Everything read
 * from the connection is gathered in buffer_, from whose front replies, raw bytes and interleaved
 * frames are taken; what is left waits for the next call. Request numbers a message, sends it and
 * matches the reply, and Play chains such requests, passing on the track URL and the session.
 * Waits that need several reads fix one deadline at the start, so slow pieces cannot add up to
 * more than the timeout.
 */
#include "testsupport/rtsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "testsupport/loopback.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Limits what is gathered while a reply is incomplete, so a head that never ends is given up
// before the deadline.
constexpr size_t kMaxReply = 64 * 1024;
// 4 MiB, asked for so that bursts are not dropped between reads. The kernel may grant less, and
// the socket is used either way.
constexpr int kReceiveBufferBytes = 4 << 20;

int BoundUdp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  return fd;
}

// Never negative, because poll takes a negative timeout as waiting for ever.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The length of the whole first reply in text, or 0 while it is incomplete.
size_t WholeReplyLength(const std::string& text) {
  const size_t head = text.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  RtspReply reply;
  // Keeps the CR LF of the last header but not the blank line.
  reply.head = text.substr(0, head + 2);
  const std::string length = reply.Header("Content-Length");
  // With the blank line found at 100 and a Content-Length of 50 the reply is 154 bytes long;
  // without that header it ends at 104.
  const size_t total = head + 4 + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
  return text.size() >= total ? total : 0;
}

// The control URL of the first media of an SDP, resolved against base.
std::string FirstTrackUrl(const std::string& sdp, const std::string& base) {
  std::istringstream in(sdp);
  std::string line;
  bool inMedia = false;
  std::string control;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) inMedia = true;
    // Control lines before the first "m=" belong to the whole session and are passed over.
    if (inMedia && line.rfind("a=control:", 0) == 0) {
      control = line.substr(10);
      break;
    }
  }
  if (control.rfind("rtsp://", 0) == 0) return control;
  if (control.empty() || control == "*") return base;
  return base.back() == '/' ? base + control : base + "/" + control;
}

}  // namespace

std::string RtspReply::Header(const std::string& name) const {
  size_t at = 0;
  // Starting from the first CR LF leaves out the status line. The colon must follow the name
  // directly, so "Session" does not match "Session-Id:"; the first match wins.
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
        head[at + name.size()] == ':') {
      size_t value = at + name.size() + 1;
      while (value < head.size() && head[value] == ' ') ++value;
      const size_t eol = head.find("\r\n", value);
      return head.substr(value, eol == std::string::npos ? std::string::npos : eol - value);
    }
  }
  return "";
}

bool ParseRtspReply(const std::string& text, RtspReply* reply) {
  const size_t head = text.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  reply->head = text.substr(0, head + 2);
  // Content-Length is not looked at here, so the text must already be cut to one reply, as
  // ReadReplyText does.
  reply->body = text.substr(head + 4);
  reply->status = 0;
  return std::sscanf(reply->head.c_str(), "RTSP/1.0 %d", &reply->status) == 1;
}

// ---- UdpPortPair ----

UdpPortPair::UdpPortPair() {
  // The kernel picks the RTP port and the next number is tried for RTCP. The members are set only
  // when both are bound, so Open() vouches for the pair; after a miss the loop starts over with a
  // new port.
  for (int attempt = 0; attempt < 100 && rtp_ < 0; ++attempt) {
    const int rtp = BoundUdp(0);
    if (rtp < 0) return;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &length);
    const uint16_t port = ntohs(a.sin_port);
    const int rtcp = port < 65535 ? BoundUdp(static_cast<uint16_t>(port + 1)) : -1;
    if (rtcp < 0) {
      close(rtp);
      continue;
    }
    rtp_ = rtp;
    rtcp_ = rtcp;
    port_ = port;
  }
}

UdpPortPair::~UdpPortPair() {
  if (rtp_ >= 0) close(rtp_);
  if (rtcp_ >= 0) close(rtcp_);
}

std::string UdpPortPair::Transport() const {
  return "RTP/AVP;unicast;client_port=" + std::to_string(port_) + "-" + std::to_string(port_ + 1);
}

std::string UdpPortPair::Receive(milliseconds timeout) const {
  pollfd readable{rtp_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return {};
  // Larger than any UDP payload, so no datagram is cut short.
  char datagram[65536];
  const ssize_t n = recv(rtp_, datagram, sizeof datagram, 0);
  return n > 0 ? std::string(datagram, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> UdpPortPair::Collect(milliseconds during) const {
  std::vector<std::string> out;
  const auto end = Clock::now() + during;
  while (Clock::now() < end) {
    std::string datagram = Receive(milliseconds(std::min(20, MillisLeft(end))));
    if (!datagram.empty()) out.push_back(std::move(datagram));
  }
  return out;
}

bool UdpPortPair::SendRtcp(uint16_t toPort, const std::string& bytes) const {
  const sockaddr_in to = LoopbackAddress(toPort);
  return sendto(rtcp_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

// ---- RtspClient ----

RtspClient::~RtspClient() {
  Close();
}

bool RtspClient::Connect(uint16_t port) {
  // Drops the old connection with its unread bytes and session, so that none of it is taken for an
  // answer from the new one. The CSeq counter runs on.
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = LoopbackAddress(port);
  connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  return connected_;
}

void RtspClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  connected_ = false;
  buffer_.clear();
  session_.clear();
}

bool RtspClient::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  // send may accept only part of the bytes, so it goes on from where it stopped.
  while (sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool RtspClient::ReadSome(Clock::time_point deadline) {
  pollfd readable{fd_, POLLIN, 0};
  // Once the deadline has passed the wait is 0, which still picks up bytes that have already
  // arrived.
  if (poll(&readable, 1, MillisLeft(deadline)) <= 0) return false;
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string RtspClient::ReadReplyText(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  size_t length;
  while ((length = WholeReplyLength(buffer_)) == 0) {
    if (buffer_.size() > kMaxReply || !ReadSome(deadline)) return {};
  }
  std::string reply = buffer_.substr(0, length);
  // Bytes after this reply, such as the first interleaved frames, stay for the next read.
  buffer_.erase(0, length);
  return reply;
}

std::string RtspClient::Exchange(const std::string& request, milliseconds timeout) {
  if (!SendRaw(request)) return {};
  return ReadReplyText(timeout);
}

std::string RtspClient::ReadBytes(size_t n, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (buffer_.size() < n && ReadSome(deadline)) {
  }
  std::string bytes = buffer_.substr(0, n);
  buffer_.erase(0, bytes.size());
  return bytes;
}

bool RtspClient::ClosedByServer(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, MillisLeft(deadline)) <= 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // 0 is an orderly close; an error such as a reset counts as closed too.
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void RtspClient::TakeInterleaved(std::vector<InterleavedFrame>* frames) {
  size_t at = 0;
  while (buffer_.size() - at >= 4 && buffer_[at] == '$') {
    // The length is big-endian: bytes 1 and 2 make 258, so the frame takes 262 bytes with its
    // header. The casts keep bytes from 0x80 up from turning negative.
    const size_t length =
        static_cast<size_t>(static_cast<uint8_t>(buffer_[at + 2]) << 8 | static_cast<uint8_t>(buffer_[at + 3]));
    // An incomplete frame stays in the buffer until the rest has come.
    if (buffer_.size() - at < 4 + length) break;
    if (frames != nullptr) frames->push_back({static_cast<uint8_t>(buffer_[at + 1]), buffer_.substr(at + 4, length)});
    at += 4 + length;
  }
  buffer_.erase(0, at);  // once: a burst of small frames costs no more than one pass
}

std::vector<InterleavedFrame> RtspClient::ReadInterleaved(milliseconds during) {
  const auto end = Clock::now() + during;
  std::vector<InterleavedFrame> frames;
  for (;;) {
    // Done before the clock is checked, so a time of 0 still returns the frames already buffered.
    TakeInterleaved(&frames);
    if (Clock::now() >= end) return frames;
    ReadSome(std::min(end, Clock::now() + milliseconds(20)));
  }
}

bool RtspClient::Request(const std::string& method, const std::string& url, const std::string& headers,
                         RtspReply* reply, std::string* error, milliseconds timeout) {
  const int cseq = ++cseq_;
  std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                     "\r\nUser-Agent: qortest\r\n";
  if (!session_.empty()) text += "Session: " + session_ + "\r\n";
  text += headers + "\r\n";
  if (!SendRaw(text)) {
    *error = method + ": send failed";
    return false;
  }
  // Interleaved packets may come before the reply once the stream runs: they are skipped.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    TakeInterleaved(nullptr);
    // A '$' still in front is the start of an unfinished frame and needs more bytes; any other
    // byte begins the reply.
    if (!buffer_.empty() && buffer_[0] != '$') break;
    if (!ReadSome(deadline)) {
      *error = method + ": no reply";
      return false;
    }
  }
  // Only the time left is allowed. A time-out gives an empty text, which the parser refuses.
  if (!ParseRtspReply(ReadReplyText(milliseconds(MillisLeft(deadline))), reply)) {
    *error = method + ": no complete reply";
    return false;
  }
  // A missing CSeq header reads as 0, which cannot match because the counter starts at 1.
  if (std::strtol(reply->Header("CSeq").c_str(), nullptr, 10) != cseq) {
    *error = method + ": reply for another CSeq";
    return false;
  }
  return true;
}

bool RtspClient::Play(const std::string& url, const std::string& transport, std::string* error) {
  RtspReply reply;
  // The steps share one reply, so whatever a later step needs must be taken out before the next
  // request overwrites it.
  auto step = [&](const std::string& method, const std::string& target, const std::string& headers) {
    if (!Request(method, target, headers, &reply, error)) return false;
    if (reply.status == 200) return true;
    *error = method + ": status " + std::to_string(reply.status);
    return false;
  };
  if (!step("OPTIONS", url, "") || !step("DESCRIBE", url, "Accept: application/sdp\r\n")) return false;
  std::string base = reply.Header("Content-Base");
  if (base.empty()) base = url;
  if (!step("SETUP", FirstTrackUrl(reply.body, base), "Transport: " + transport + "\r\n")) return false;
  session_ = reply.Header("Session");
  // "12345678;timeout=60" is cut to "12345678", the part that Request and SendTeardown send back.
  if (const size_t semicolon = session_.find(';'); semicolon != std::string::npos) session_.resize(semicolon);
  if (session_.empty()) {
    *error = "SETUP: reply without a session";
    return false;
  }
  url_ = url;
  return step("PLAY", url, "Range: npt=0.000-\r\n");
}

void RtspClient::SendTeardown() {
  // The reply stays unread, and a later Request on this connection would meet it first and fail on
  // its CSeq, so this should be the last request.
  if (fd_ < 0 || session_.empty()) return;
  SendRaw("TEARDOWN " + url_ + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\nSession: " + session_ +
          "\r\n\r\n");
}

}  // namespace testsupport
