// Records the packets an RtpPacketizer emits, with their header fields decoded by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orbelle/gateway/RtpPacketizer.h"

namespace orbelle::test {

struct RtpPacket {
  std::vector<uint8_t> raw;
  int version = 0;
  bool marker = false;
  int payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};

class RtpPacketLog {
 public:
  RtpPacketOutput Output() {
    return [this](const uint8_t* packet, size_t length) { Add(packet, length); };
  }

  std::vector<RtpPacket> packets;

 private:
  void Add(const uint8_t* p, size_t length) {
    RtpPacket packet;
    packet.raw.assign(p, p + length);
    if (length >= 12) {
      packet.version = p[0] >> 6;
      packet.marker = (p[1] & 0x80) != 0;
      packet.payloadType = p[1] & 0x7F;
      packet.sequence = static_cast<uint16_t>((p[2] << 8) | p[3]);
      packet.timestamp = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
      packet.ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
      packet.payload.assign(p + 12, p + length);
    }
    packets.push_back(std::move(packet));
  }
};

// Bytes without any 00 00 0x pattern, so a NAL body never contains a start code.
inline std::vector<uint8_t> Body(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(0x10 + (seed + i * 7) % 0xE0);
  return out;
}

}  // namespace orbelle::test
