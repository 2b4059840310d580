// AAC in the RFC 3640 high-bit-rate form: a 16-bit AU-headers length (always 16 bits: one
// header), then one AU header of 13-bit size and 3-bit index 0, then the access unit.
#include <algorithm>

#include "orbelle/gateway/RtpPacketizer.h"

namespace orbelle {

namespace {

constexpr size_t kAuPrefixSize = 4;
constexpr size_t kMaxAuSize = 0x1FFF;  // what 13 bits can describe

void WriteAuPrefix(uint8_t* out, size_t auSize) {
  const uint16_t auHeader = static_cast<uint16_t>(auSize << 3);
  out[0] = 0x00;
  out[1] = 0x10;
  out[2] = static_cast<uint8_t>(auHeader >> 8);
  out[3] = static_cast<uint8_t>(auHeader);
}

}  // namespace

void RtpPacketizer::PushAacFrame(const uint8_t* frame, size_t length, uint32_t timestamp) {
  if (length == 0) return;
  SendHeldFrame();
  if (length <= kMaxAacPiece) {
    // Held until the next frame: the payload is built now, in the aggregation buffer.
    uint8_t* buffer = m_aggregation.data();
    WriteAuPrefix(buffer, length);
    std::copy(frame, frame + length, buffer + kAuPrefixSize);
    m_aggregationLength = kAuPrefixSize + length;
    m_aggregationUnits = 1;
    m_heldTimestamp = timestamp;
    return;
  }
  if (length > kMaxAuSize) {
    ++m_droppedFrames;
    return;
  }
  uint8_t prefix[kAuPrefixSize];
  WriteAuPrefix(prefix, length);  // every piece names the whole unit's size
  for (size_t offset = 0; offset < length;) {
    const size_t piece = length - offset < kMaxAacPiece ? length - offset : kMaxAacPiece;
    BeginPacket();
    AppendPayload(prefix, kAuPrefixSize);
    AppendPayload(frame + offset, piece);
    offset += piece;
    SendPacket(offset == length, timestamp);
  }
}

void RtpPacketizer::SendHeldFrame() {
  if (m_aggregationUnits == 0) return;
  BeginPacket();
  AppendPayload(m_aggregation.data(), m_aggregationLength);
  m_aggregationLength = 0;
  m_aggregationUnits = 0;
  SendPacket(true, m_heldTimestamp);
}

}  // namespace orbelle
