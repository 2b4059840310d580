#include "MediaRecordDeframer.h"

#include <cstring>

namespace {

constexpr uint8_t kMarker[4] = {0x00, 0x00, 0x00, 0xFF};
constexpr uint32_t kTrailerSize = 7;         // 3 channel bytes + 4 marker bytes
constexpr uint32_t kHeaderSize = 12;         // the smallest packet the length field can name
constexpr uint32_t kMinSearchedPacket = 17;  // the search never looks below offset 20
constexpr uint32_t kFirstSearchedMarker = kMinSearchedPacket + 3;
constexpr uint32_t kMaxRecordSize = 2048;
constexpr uint32_t kLengthFieldOffset = 8;

bool MarkerAt(const uint8_t* data, uint32_t offset) {
  return std::memcmp(data + offset, kMarker, sizeof kMarker) == 0;
}

void Fill(const uint8_t* data, uint32_t markerOffset, MediaRecord* out) {
  const uint32_t c = markerOffset - 3;
  out->channel = static_cast<int32_t>((static_cast<uint32_t>(data[c]) << 16) | data[c + 1] |
                                      (static_cast<uint32_t>(data[c + 2]) << 8));
  out->packetLength = c;
  out->recordLength = markerOffset + sizeof kMarker;
}

}  // namespace

bool FindMediaRecord(const uint8_t* data, uint32_t held, MediaRecord* out) {
  if (data == nullptr || out == nullptr || held < kLengthFieldOffset + 2) return false;

  // The packet says how long it is; the marker that ends the record is the one right after
  // the packet.
  const uint32_t packetLength =
      data[kLengthFieldOffset] | (static_cast<uint32_t>(data[kLengthFieldOffset + 1]) << 8);
  if (packetLength >= kHeaderSize && packetLength + kTrailerSize <= kMaxRecordSize) {
    const uint32_t markerOffset = packetLength + 3;
    if (held < markerOffset + sizeof kMarker) return false;  // the rest is still on its way
    if (MarkerAt(data, markerOffset)) {
      Fill(data, markerOffset, out);
      return true;
    }
  }

  // The length field cannot tell: the first marker ends the record.
  for (uint32_t p = kFirstSearchedMarker; p + sizeof kMarker <= held; ++p) {
    if (MarkerAt(data, p)) {
      Fill(data, p, out);
      return true;
    }
  }
  return false;
}
