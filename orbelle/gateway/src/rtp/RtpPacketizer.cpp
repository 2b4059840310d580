/*
 * Hands each frame to the code for the configured payload type and builds the RTP packets that
 * code sends. Packets share one buffer and follow the order BeginPacket, AppendPayload,
 * SendPacket; the header is written last, into the room BeginPacket left for it. The aggregation
 * buffer can hold an AAC or AMR frame between calls, so such a frame goes out only with a later
 * one.
 */
#include "orbelle/gateway/RtpPacketizer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orbelle {

namespace {

// The largest payload any format produces: an A-law frame may use the whole aggregation size.
constexpr size_t kPacketCapacity = RtpPacketizer::kHeaderSize + RtpPacketizer::kAggregationSize;

uint16_t RandomSequence() {
  return static_cast<uint16_t>(std::rand() & 0xFFFF);
}

}  // namespace

RtpPacketizer::RtpPacketizer(int payloadType, uint32_t ssrc, RtpPacketOutput output)
    : m_payloadType(payloadType),
      m_ssrc(ssrc),
      m_sequence(RandomSequence()),
      m_output(std::move(output)),
      m_packet(kPacketCapacity),
      m_aggregation(kAggregationSize) {}

void RtpPacketizer::SetNalObserver(NalUnitObserver observer) {
  m_nalObserver = std::move(observer);
}

void RtpPacketizer::PushFrame(const uint8_t* frame, size_t length, uint32_t timestamp) {
  // A null frame counts as empty and sends nothing.
  if (frame == nullptr) length = 0;
  switch (m_payloadType) {
    case kPayloadH264:
    case kPayloadH265:
      m_timestamp = timestamp;
      PushVideoFrame(frame, length);
      break;
    case kPayloadAac:
      PushAacFrame(frame, length, timestamp);
      break;
    case kPayloadAmr:
      PushAmrFrame(frame, length, timestamp);
      break;
    case kPayloadAlaw:
      PushAlawFrame(frame, length, timestamp);
      break;
    default:
      break;  // no stream configured
  }
}

// A frame still held in the aggregation buffer is discarded, not sent.
void RtpPacketizer::Reset() {
  m_sequence = RandomSequence();
  m_aggregationLength = 0;
  m_aggregationUnits = 0;
}

void RtpPacketizer::BeginPacket() {
  m_packetLength = kHeaderSize;
}

void RtpPacketizer::AppendPayload(const uint8_t* data, size_t length) {
  assert(m_packetLength + length <= m_packet.size());
  if (length == 0) return;
  std::memcpy(m_packet.data() + m_packetLength, data, length);
  m_packetLength += length;
}

void RtpPacketizer::SendPacket(bool marker, uint32_t timestamp) {
  uint8_t* p = m_packet.data();
  p[0] = 0x80;  // version 2, no padding, extension or CSRC
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0x00) | (m_payloadType & 0x7F));
  p[2] = static_cast<uint8_t>(m_sequence >> 8);
  p[3] = static_cast<uint8_t>(m_sequence);
  p[4] = static_cast<uint8_t>(timestamp >> 24);
  p[5] = static_cast<uint8_t>(timestamp >> 16);
  p[6] = static_cast<uint8_t>(timestamp >> 8);
  p[7] = static_cast<uint8_t>(timestamp);
  p[8] = static_cast<uint8_t>(m_ssrc >> 24);
  p[9] = static_cast<uint8_t>(m_ssrc >> 16);
  p[10] = static_cast<uint8_t>(m_ssrc >> 8);
  p[11] = static_cast<uint8_t>(m_ssrc);
  // Wraps from 65535 to 0, and advances even when no output is set.
  ++m_sequence;
  // The output must use or copy the bytes before it returns, since the next packet overwrites
  // them.
  if (m_output) m_output(p, m_packetLength);
}

}  // namespace orbelle
