#include "ParameterSets.h"

namespace codecshim {

namespace {

constexpr int kH264Sps = 7;
constexpr int kHevcVps = 32;

bool IsH264Sps(uint8_t header) {
  const bool forbiddenClear = (header & 0x80) == 0;
  const bool referenced = (header & 0x60) != 0;
  return forbiddenClear && referenced && (header & 0x1F) == kH264Sps;
}

bool IsHevcVps(uint8_t first, uint8_t second) {
  // Layer 0, temporal id 1.
  return first == (kHevcVps << 1) && second == 0x01;
}

}  // namespace

AVCodecID ParameterSetCodec(const uint8_t* data, int length) {
  if (data == nullptr) return AV_CODEC_ID_NONE;
  // Each NAL unit follows a 00 00 01 start code (a four-byte one ends the same way).
  for (int i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t header = data[i + 3];
    if (IsH264Sps(header)) return AV_CODEC_ID_H264;
    if (i + 4 < length && IsHevcVps(header, data[i + 4])) return AV_CODEC_ID_HEVC;
    i += 2;
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace codecshim
