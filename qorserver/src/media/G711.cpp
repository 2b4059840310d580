/*
 * Converts single samples to A-law bytes and back; decoding yields the middle of the quantising
 * step, so a round trip is close but not exact.
 */
#include "G711.h"

namespace qorsim {

uint8_t EncodeALaw(int16_t sample) {
  // Segment ends of the 13-bit magnitude.
  static constexpr int kSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int value = sample >> 3;
  uint8_t mask = 0xD5;  // sign bit set for positive samples, even bits inverted
  if (value < 0) {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so the lowest sample still fits the last segment.
    value = -value - 1;
  }
  int segment = 0;
  while (segment < 8 && value > kSegmentEnd[segment]) ++segment;
  if (segment == 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Sample 1000 gives value 125, segment 2, mantissa 15 and byte 0xFA, which decodes to 1008.
  const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
  return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int16_t DecodeALaw(uint8_t code) {
  code ^= 0x55;
  int magnitude = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

}  // namespace qorsim
