// Cuts the frames of one stream into RTP packets: H.264 (single NAL unit, STAP-A, FU-A), H.265
// (single, AP, FU), AAC (RFC 3640 high-bit-rate), AMR (octet-aligned) and G.711 A-law. Packets
// leave through the output callback, one call per packet, in sending order; the caller holds the
// gateway lock around PushFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orbelle {

// Payload types the gateway speaks.
enum RtpPayloadType : int {
  kPayloadH265 = 96,
  kPayloadH264 = 97,
  kPayloadAlaw = 8,
  kPayloadAac = 98,
  kPayloadAmr = 99,
  kPayloadNone = 0,
};

inline bool IsVideoPayload(int payloadType) {
  return payloadType == kPayloadH265 || payloadType == kPayloadH264;
}

// One finished packet (12-byte header + payload); valid only during the call.
using RtpPacketOutput = std::function<void(const uint8_t* packet, size_t length)>;
// Every NAL unit of a video frame, without its start code, before it is packetized.
using NalUnitObserver = std::function<void(const uint8_t* nal, size_t length)>;

class RtpPacketizer {
 public:
  static constexpr size_t kHeaderSize = 12;
  static constexpr size_t kMaxPayload = 1460;       // video packets and fragments
  static constexpr size_t kAggregationSize = 1536;  // STAP-A / AP buffer
  static constexpr size_t kMaxAacPiece = 1456;
  static constexpr size_t kMaxAlawFrame = 1524;

  // The sequence number starts at a value from std::rand() (the gateway seeds it).
  RtpPacketizer(int payloadType, uint32_t ssrc, RtpPacketOutput output);

  void SetNalObserver(NalUnitObserver observer);

  // One frame with its RTP timestamp. Video: an Annex B frame. AAC: one access unit (no ADTS
  // header handling). AMR: one frame with its header byte. A-law: raw samples.
  void PushFrame(const uint8_t* frame, size_t length, uint32_t timestamp);

  // New random sequence start, same SSRC, aggregation buffer emptied, held AAC/AMR frame dropped.
  void Reset();

  int PayloadType() const { return m_payloadType; }
  uint32_t Ssrc() const { return m_ssrc; }
  uint16_t NextSequence() const { return m_sequence; }

 private:
  // Video: the frame's NAL units, aggregated or fragmented.
  void PushVideoFrame(const uint8_t* frame, size_t length);
  void PushNalUnit(const uint8_t* nal, size_t length, bool last);
  void FragmentNalUnit(const uint8_t* nal, size_t length, bool last);
  void FlushAggregation(bool marker);
  // Audio: AAC and AMR hold one frame in the aggregation buffer until the next one arrives.
  void PushAacFrame(const uint8_t* frame, size_t length, uint32_t timestamp);
  void PushAmrFrame(const uint8_t* frame, size_t length, uint32_t timestamp);
  void PushAlawFrame(const uint8_t* frame, size_t length, uint32_t timestamp);
  void SendHeldFrame();

  // Packet assembly in m_packet: header, then payload pieces, then out.
  void BeginPacket();
  void AppendPayload(const uint8_t* data, size_t length);
  void AppendPayloadByte(uint8_t byte) { AppendPayload(&byte, 1); }
  void SendPacket(bool marker, uint32_t timestamp);

  size_t NalHeaderSize() const { return m_payloadType == kPayloadH265 ? 2 : 1; }

  int m_payloadType;
  uint32_t m_ssrc;
  uint16_t m_sequence = 0;
  uint32_t m_timestamp = 0;  // of the frame being packetized (video)
  RtpPacketOutput m_output;
  NalUnitObserver m_nalObserver;
  std::vector<uint8_t> m_packet;  // scratch for one packet, sized once
  size_t m_packetLength = 0;
  // Video: the STAP-A / AP under construction. AAC/AMR: the held frame's finished payload.
  std::vector<uint8_t> m_aggregation;  // kAggregationSize bytes, sized once
  size_t m_aggregationLength = 0;
  size_t m_aggregationUnits = 0;
  uint32_t m_heldTimestamp = 0;
  uint64_t m_droppedFrames = 0;  // frames too large to describe
};

}  // namespace orbelle
