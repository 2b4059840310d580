// The RTSP request reader fed as the server feeds it: the input's first two bytes choose the sizes
// of the receives (alternating), the rest are the bytes received (requests, and the client's
// interleaved frames between them). A connection that the server would close starts over with
// fresh state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "orbelle/gateway/RtspRequest.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckState(const orbelle::RtspRequestState& state) {
  Check(state.fill <= orbelle::RtspRequestState::kBufferSize - 1);
  Check(state.Room() == orbelle::RtspRequestState::kBufferSize - 1 - state.fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunkSizes[2] = {1u + data[0] * 8u, 1u + data[1] * 8u};  // 1 .. 2041
  data += 2;
  size -= 2;

  auto state = std::make_unique<orbelle::RtspRequestState>();
  size_t offset = 0;
  for (int turn = 0; offset < size; ++turn) {
    size_t take = std::min({chunkSizes[turn % 2], state->Room(), size - offset});
    std::memcpy(state->buffer + state->fill, data + offset, take);
    state->fill += take;
    offset += take;

    for (;;) {
      size_t before = state->fill;
      // What is left of an interleaved frame is dropped first.
      const size_t skipped = std::min(state->discard, before);
      std::string text;
      orbelle::RequestRead read = orbelle::TakeRequest(state.get(), &text);
      CheckState(*state);
      if (read == orbelle::RequestRead::kNeedMore) {
        Check(state->Room() > 0);
        Check(state->fill == before - skipped);
        break;
      }
      if (read == orbelle::RequestRead::kInterleaved) {
        // "$", channel and length at least, or all that was buffered of the frame.
        Check(state->fill + skipped + 4 <= before);
        continue;
      }
      if (read == orbelle::RequestRead::kFull || read == orbelle::RequestRead::kMalformed) {
        Check(read == orbelle::RequestRead::kMalformed ||
              before == orbelle::RtspRequestState::kBufferSize - 1);
        state = std::make_unique<orbelle::RtspRequestState>();
        break;
      }
      // The request and its blank line left the buffer; what stays is what followed it.
      Check(text.size() + 4 + state->fill + skipped == before);
      Check(text.find("\r\n\r\n") == std::string::npos);
      Check(text.find("CSeq: ") != std::string::npos);
      Check(state->url.compare(0, 7, "rtsp://") == 0);
      Check(state->url.size() <= orbelle::RtspRequestState::kMaxUrl);
      Check(state->url.find(' ') == std::string::npos);
      if (std::strcmp(state->method, "SE") == 0 && state->lastSetupHadTransport) ++state->setupCount;
    }
  }
  return 0;
}
