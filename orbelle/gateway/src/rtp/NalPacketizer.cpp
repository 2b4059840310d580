// H.264 (RFC 6184) and H.265 (RFC 7798) share one scheme that differs only in header sizes:
// small units go into one aggregation packet (STAP-A / AP), large ones into fragments (FU-A / FU).
#include <cassert>
#include <cstring>

#include "AnnexB.h"
#include "orbelle/gateway/RtpPacketizer.h"

namespace orbelle {

namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kH265ApHeader[2] = {0x60, 0x01};  // type 48, layer 0, temporal id 1
constexpr uint8_t kH265FuHeader[2] = {0x62, 0x01};  // type 49
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

}  // namespace

void RtpPacketizer::PushVideoFrame(const uint8_t* frame, size_t length) {
  size_t position = 0;
  const uint8_t* nal = nullptr;
  size_t nalLength = 0;
  bool have = NextNalUnit(frame, length, &position, &nal, &nalLength);
  while (have) {
    // Look one unit ahead so that the frame's last unit is known before it is sent.
    const uint8_t* nextNal = nullptr;
    size_t nextLength = 0;
    const bool haveNext = NextNalUnit(frame, length, &position, &nextNal, &nextLength);
    if (m_nalObserver) m_nalObserver(nal, nalLength);
    PushNalUnit(nal, nalLength, !haveNext);
    nal = nextNal;
    nalLength = nextLength;
    have = haveNext;
  }
  FlushAggregation(true);
}

void RtpPacketizer::PushNalUnit(const uint8_t* nal, size_t length, bool last) {
  if (length > kMaxPayload) {
    FlushAggregation(false);
    FragmentNalUnit(nal, length, last);
    return;
  }
  const size_t aggregationHeader = NalHeaderSize();  // STAP-A: 1 byte, AP: 2 bytes
  if (m_aggregationLength + 2 + length > kMaxPayload) FlushAggregation(false);
  if (m_aggregationLength + aggregationHeader + 2 + length <= kMaxPayload) {
    uint8_t* buffer = m_aggregation.data();
    if (m_aggregationLength == 0) {
      if (m_payloadType == kPayloadH265) {
        std::memcpy(buffer, kH265ApHeader, sizeof kH265ApHeader);
      } else {
        buffer[0] = kStapA;
      }
      m_aggregationLength = aggregationHeader;
    }
    assert(m_aggregationLength + 2 + length <= m_aggregation.size());
    buffer[m_aggregationLength++] = static_cast<uint8_t>(length >> 8);
    buffer[m_aggregationLength++] = static_cast<uint8_t>(length);
    std::memcpy(buffer + m_aggregationLength, nal, length);
    m_aggregationLength += length;
    ++m_aggregationUnits;
    return;
  }
  FlushAggregation(false);
  BeginPacket();
  AppendPayload(nal, length);
  SendPacket(last, m_timestamp);
}

void RtpPacketizer::FragmentNalUnit(const uint8_t* nal, size_t length, bool last) {
  const size_t nalHeader = NalHeaderSize();
  uint8_t fuHeader = 0;
  if (m_payloadType == kPayloadH265) {
    fuHeader = static_cast<uint8_t>((nal[0] >> 1) & 0x3F);
  } else {
    fuHeader = static_cast<uint8_t>(nal[0] & 0x1F);
  }
  // Every fragment carries the FU payload header (indicator) and the FU header inside its 1460 bytes.
  const size_t fuOverhead = nalHeader + 1;
  const size_t chunk = kMaxPayload - fuOverhead;
  const uint8_t* data = nal + nalHeader;  // the NAL header is rebuilt by the receiver
  size_t remaining = length - nalHeader;
  uint8_t startBit = kFuStart;
  while (remaining > 0) {
    const size_t piece = remaining < chunk ? remaining : chunk;
    const bool final = piece == remaining;
    BeginPacket();
    if (m_payloadType == kPayloadH265) {
      AppendPayload(kH265FuHeader, sizeof kH265FuHeader);
    } else {
      AppendPayloadByte(static_cast<uint8_t>((nal[0] & 0x60) | kFuA));
    }
    AppendPayloadByte(static_cast<uint8_t>(fuHeader | startBit | (final ? kFuEnd : 0)));
    AppendPayload(data, piece);
    SendPacket(final && last, m_timestamp);
    data += piece;
    remaining -= piece;
    startBit = 0;
  }
}

void RtpPacketizer::FlushAggregation(bool marker) {
  if (m_aggregationLength == 0) return;
  BeginPacket();
  if (m_aggregationUnits == 1) {
    // A lone unit goes out as itself, without the aggregation header and its size field.
    const size_t skip = NalHeaderSize() + 2;
    AppendPayload(m_aggregation.data() + skip, m_aggregationLength - skip);
  } else {
    AppendPayload(m_aggregation.data(), m_aggregationLength);
  }
  m_aggregationLength = 0;
  m_aggregationUnits = 0;
  SendPacket(marker, m_timestamp);
}

}  // namespace orbelle
