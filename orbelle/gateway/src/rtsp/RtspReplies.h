// The server's reply texts, formatted into the fixed reply buffer. Each returns false when the
// reply would not fit; such a reply is never sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbelle {

struct RtspReply {
  static constexpr size_t kBufferSize = 2048;
  char text[kBufferSize];
  size_t length = 0;
};

bool FormatOptionsReply(int cseq, RtspReply* reply);
bool FormatDescribeReply(int cseq, const std::string& url, const std::string& sdp, RtspReply* reply);
// SETUP replies announce the session's time-out in seconds ("Session: 1234;timeout=60").
bool FormatInterleavedSetupReply(int cseq, int channel, uint32_t ssrc, int timeoutSeconds, RtspReply* reply);
bool FormatUdpSetupReply(int cseq, int clientPort, uint16_t serverPort, uint32_t ssrc, int timeoutSeconds,
                         RtspReply* reply);
// PLAY and TEARDOWN.
bool FormatOkReply(int cseq, RtspReply* reply);
// PLAY of an identifier whose stream the server refused.
bool FormatNotFoundReply(int cseq, RtspReply* reply);

}  // namespace orbelle
