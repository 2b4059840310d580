#include "orbelle/gateway/RtspRequest.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace orbelle {
namespace {

constexpr std::string_view kEndOfRequest = "\r\n\r\n";

// The number at the start of text, read the way atoi reads it (leading blanks, a sign, digits;
// anything else ends it, no digits give 0), but clamped instead of overflowing.
int LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;  // keeps -INT_MAX-1 reachable, stops growth
    }
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The number after key when the request carries key.
bool NumberAfter(std::string_view request, std::string_view key, int* number) {
  size_t at = request.find(key);
  if (at == std::string_view::npos) return false;
  *number = LeadingNumber(request.substr(at + key.size()));
  return true;
}

// Drops the first count buffered bytes; what follows moves to the front.
void Consume(RtspRequestState* state, size_t fill, size_t count) {
  std::memmove(state->buffer, state->buffer + count, fill - count);
  state->fill = fill - count;
  std::memset(state->buffer + state->fill, 0, count);
}

constexpr size_t kInterleavedHeader = 4;  // "$", channel, 16-bit length

}  // namespace

RequestRead TakeRequest(RtspRequestState* state, std::string* text) {
  // A fill beyond the buffer can only come from a caller's bug; never read past the buffer for it.
  size_t fill = std::min(state->fill, RtspRequestState::kBufferSize - 1);
  if (state->discard > 0) {
    const size_t skip = std::min(state->discard, fill);
    Consume(state, fill, skip);
    state->discard -= skip;
    fill -= skip;
    if (state->discard > 0) return RequestRead::kNeedMore;
  }
  // A client may send its RTCP on the connection between requests; a frame can be longer than the
  // buffer, so what has not arrived yet is skipped as it comes.
  if (fill > 0 && state->buffer[0] == '$') {
    if (fill < kInterleavedHeader) return RequestRead::kNeedMore;
    const size_t frame = kInterleavedHeader + (static_cast<size_t>(static_cast<uint8_t>(state->buffer[2])) << 8 |
                                               static_cast<uint8_t>(state->buffer[3]));
    const size_t skip = std::min(frame, fill);
    Consume(state, fill, skip);
    state->discard = frame - skip;
    return RequestRead::kInterleaved;
  }
  std::string_view buffered(state->buffer, fill);
  size_t end = buffered.find(kEndOfRequest);
  if (end == std::string_view::npos) {
    return fill == RtspRequestState::kBufferSize - 1 ? RequestRead::kFull : RequestRead::kNeedMore;
  }

  text->assign(state->buffer, end);
  Consume(state, fill, end + kEndOfRequest.size());

  std::string_view request(*text);
  state->method[0] = request.size() > 0 ? request[0] : '\0';
  state->method[1] = request.size() > 1 ? request[1] : '\0';
  state->method[2] = '\0';
  state->lastSetupHadTransport = false;

  if (request.find("CSeq: ") == std::string_view::npos) return RequestRead::kMalformed;
  NumberAfter(request, "CSeq:", &state->cseq);

  size_t urlStart = request.find("rtsp://");
  if (urlStart == std::string_view::npos) return RequestRead::kMalformed;
  size_t urlEnd = request.find(' ', urlStart);
  if (urlEnd == std::string_view::npos) return RequestRead::kMalformed;
  if (urlEnd - urlStart > RtspRequestState::kMaxUrl) return RequestRead::kMalformed;
  state->url.assign(request.substr(urlStart, urlEnd - urlStart));

  if (state->method[0] == 'S' && state->method[1] == 'E') {
    int first = 0;
    if (NumberAfter(request, "client_port=", &first)) {
      state->lastSetupHadTransport = true;
    } else if (NumberAfter(request, "interleaved=", &first)) {
      state->lastSetupHadTransport = true;
      state->interleaved = true;
    }
    if (state->lastSetupHadTransport) state->ports[static_cast<unsigned>(state->setupCount) % 2] = first;
  }
  return RequestRead::kComplete;
}

}  // namespace orbelle
