// The TCP media link's record finder on arbitrary byte streams cut into arbitrary reads.
// Each search runs on a heap copy of exactly the held bytes, so a look past them is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "MediaRecordDeframer.h"

namespace {

constexpr uint32_t kBufSize = 2048;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  // First byte: how many read sizes follow; then the read sizes; the rest is the stream.
  const size_t sizeCount = std::min<size_t>(1 + data[0] % 16, size - 1);
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + sizeCount;
  const size_t streamLen = size - 1 - sizeCount;

  uint8_t buf[kBufSize];
  uint32_t held = 0;
  size_t pos = 0;
  size_t readIndex = 0;
  while (pos < streamLen) {
    const uint32_t want = sizeCount > 0 ? 1u + sizes[readIndex++ % sizeCount] * 8u : kBufSize;
    const uint32_t n = std::min<uint32_t>({want, kBufSize - held, static_cast<uint32_t>(streamLen - pos)});
    if (n == 0) break;  // full without a record: the link would close here
    std::memcpy(buf + held, stream + pos, n);
    held += n;
    pos += n;

    for (;;) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[held]);
      std::memcpy(exact.get(), buf, held);
      MediaRecord r{};
      if (!FindMediaRecord(exact.get(), held, &r)) break;
      Check(r.recordLength == r.packetLength + 7);
      Check(r.packetLength >= 12);
      // Below 17 bytes only the packet's own length field can have named the record.
      const uint32_t lengthField = exact[8] | (uint32_t{exact[9]} << 8);
      Check(r.packetLength >= 17 || lengthField == r.packetLength);
      Check(r.recordLength <= held && r.recordLength <= kBufSize);
      const uint8_t* m = exact.get() + r.packetLength + 3;
      Check(m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0xFF);
      const uint8_t* c = exact.get() + r.packetLength;
      Check(r.channel == static_cast<int32_t>((uint32_t{c[0]} << 16) | c[1] | (uint32_t{c[2]} << 8)));
      std::memmove(buf, buf + r.recordLength, held - r.recordLength);
      held -= r.recordLength;
    }
  }
  return 0;
}
