// The per-connection request state and the reader that cuts one request out of the received bytes.
// No socket here: the server feeds the buffer, so the reader can be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <string>

namespace orbelle {

struct RtspRequestState {
  static constexpr size_t kBufferSize = 2048;  // at most 2047 bytes are buffered
  static constexpr size_t kMaxUrl = 255;

  char method[3] = {0, 0, 0};  // first two characters of the request
  int cseq = 0;
  std::string url;            // "rtsp://..." up to the first space
  int ports[2] = {0, 0};      // slot (setupCount mod 2) gets a SETUP's first port or channel
  int setupCount = 0;
  bool interleaved = false;
  bool lastSetupHadTransport = false;  // the request just read carried client_port= or interleaved=
  char buffer[kBufferSize] = {};
  size_t fill = 0;
  bool playing = false;
  bool sawVlc = false;  // set by the caller's process-wide check; not used by the reader
  size_t discard = 0;   // bytes of the client's interleaved frame (its RTCP) still to come and skip

  // Free room for the next receive: 2047 - fill.
  size_t Room() const { return kBufferSize - 1 - fill; }
};

enum class RequestRead {
  kComplete,   // one request taken; the bytes after it stay buffered
  kNeedMore,   // no "\r\n\r\n" yet and room left
  kMalformed,  // no "CSeq: ", no "rtsp://" followed by a space, or a URL over 255 characters
  kFull,       // 2047 bytes without a complete request
  kInterleaved,  // an interleaved frame of the client's ("$", channel, length: its RTCP) was skipped
};

// Takes the first complete request out of state->buffer and fills method, cseq, url and (for a
// SETUP) the port slot and the interleaved flag. *text receives the request without its blank line.
// An interleaved frame between requests is skipped as it arrives, however long it is.
RequestRead TakeRequest(RtspRequestState* state, std::string* text);

}  // namespace orbelle
