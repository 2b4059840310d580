// The serial de-framer on arbitrary camera data cut into arbitrary chunks. Its state survives
// between chunks, so the payloads found must not depend on where the chunks were cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "orbelle/bridge/SerialFrame.h"

namespace {

using Payloads = std::vector<std::vector<uint8_t>>;

void Check(bool ok) {
  if (!ok) std::abort();
}

orbelle::SerialFrameParser::PayloadHandler Recorder(Payloads& into) {
  return [&into](const uint8_t* payload, size_t length) {
    Check(length <= orbelle::kSerialMaxPayload);
    into.emplace_back(payload, payload + length);
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  // First byte: how many chunk sizes follow; then the sizes; the rest is the serial data.
  const size_t sizeCount = std::min<size_t>(1 + data[0] % 16, size - 1);
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + sizeCount;
  const size_t streamLength = size - 1 - sizeCount;

  Payloads chunked;
  orbelle::SerialFrameParser parser({}, Recorder(chunked));
  size_t pos = 0;
  size_t chunkIndex = 0;
  while (pos < streamLength) {
    const size_t want = sizeCount > 0 ? 1u + sizes[chunkIndex++ % sizeCount] * 3u : streamLength;
    const size_t n = std::min(want, streamLength - pos);
    // A heap copy of exactly the chunk, so a read past it is caught.
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
    std::memcpy(chunk.get(), stream + pos, n);
    parser.Parse(chunk.get(), n);
    pos += n;
  }

  Payloads whole;
  orbelle::SerialFrameParser reference({}, Recorder(whole));
  std::unique_ptr<uint8_t[]> all(new uint8_t[streamLength + 1]);
  if (streamLength > 0) std::memcpy(all.get(), stream, streamLength);
  reference.Parse(all.get(), streamLength);

  Check(chunked == whole);
  Check(parser.ChecksumErrors() == reference.ChecksumErrors());
  return 0;
}
