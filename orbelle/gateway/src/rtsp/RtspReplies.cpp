/*
 * Formats RTSP reply texts into a caller's fixed buffer and records their length in bytes. The
 * replies share one bounded printf-style helper, and DESCRIBE then appends its SDP body behind the
 * formatted headers. Nothing is sent or remembered here, so the caller must check the result
 * before using the text.
 */
#include "RtspReplies.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orbelle {
namespace {

// Session ids are not tracked: every client shares this one.
constexpr int kSessionId = 1234;

// vsnprintf returns the length the whole text needs, without its NUL. With 2048 bytes, 2047
// characters fit, while 2048 means the text was cut and the call fails with length 0.
__attribute__((format(printf, 2, 3))) bool FormatInto(RtspReply* reply, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(reply->text, sizeof reply->text, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeof reply->text) {
    reply->length = 0;
    return false;
  }
  reply->length = static_cast<size_t>(length);
  return true;
}

// Players expect the SSRC as the signed 32-bit number.
int SignedSsrc(uint32_t ssrc) {
  // An SSRC of 0xFFFFFFFF, for example, is printed as -1.
  return static_cast<int32_t>(ssrc);
}

}  // namespace

bool FormatOptionsReply(int cseq, RtspReply* reply) {
  return FormatInto(reply, "RTSP/1.0 200 OK\r\nCSeq: %d\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n",
                    cseq);
}

bool FormatDescribeReply(int cseq, const std::string& url, const std::string& sdp, RtspReply* reply) {
  // Refusing an oversized body first also keeps the cast of its size to int exact.
  if (sdp.size() >= RtspReply::kBufferSize) return false;
  if (!FormatInto(reply,
                  "RTSP/1.0 200 OK\r\nCSeq: %d\r\nContent-Base: %s\r\nContent-Type: application/sdp\r\n"
                  "Content-Length: %d\r\n\r\n",
                  cseq, url.c_str(), static_cast<int>(sdp.size()))) {
    return false;
  }
  // The body is copied by length, so a stray NUL in it cannot cut it short of Content-Length.
  if (reply->length + sdp.size() >= sizeof reply->text) {
    reply->length = 0;
    return false;
  }
  std::memcpy(reply->text + reply->length, sdp.data(), sdp.size());
  reply->length += sdp.size();
  reply->text[reply->length] = '\0';
  return true;
}

// Adding 1LL widens the sum, so a channel of 2147483647 gives 2147483648 instead of overflowing
// int.
bool FormatInterleavedSetupReply(int cseq, int channel, uint32_t ssrc, int timeoutSeconds, RtspReply* reply) {
  return FormatInto(
      reply,
      "RTSP/1.0 200 OK\r\nCSeq: %d\r\nTransport: RTP/AVP/TCP;unicast;interleaved=%d-%lld;ssrc=%d\r\n"
      "Session: %d;timeout=%d\r\n\r\n",
      cseq, channel, channel + 1LL, SignedSsrc(ssrc), kSessionId, timeoutSeconds);
}

bool FormatUdpSetupReply(int cseq, int clientPort, uint16_t serverPort, uint32_t ssrc, int timeoutSeconds,
                         RtspReply* reply) {
  return FormatInto(reply,
                    "RTSP/1.0 200 OK\r\nCSeq: %d\r\nTransport: RTP/AVP;unicast;client_port=%d-%lld;"
                    "server_port=%d-%d;ssrc=%d\r\nSession: %d;timeout=%d\r\n\r\n",
                    cseq, clientPort, clientPort + 1LL, serverPort, serverPort + 1, SignedSsrc(ssrc),
                    kSessionId, timeoutSeconds);
}

bool FormatOkReply(int cseq, RtspReply* reply) {
  return FormatInto(reply, "RTSP/1.0 200 OK\r\nCSeq: %d\r\n\r\n", cseq);
}

bool FormatNotFoundReply(int cseq, RtspReply* reply) {
  return FormatInto(reply, "RTSP/1.0 404 Not Found\r\nCSeq: %d\r\n\r\n", cseq);
}

}  // namespace orbelle
