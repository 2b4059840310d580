// G.711 A-law expansion (ITU-T G.711): 160 bytes of a frame into 160 samples at 8000 Hz.
#include <algorithm>

#include "audio/AudioCodec.h"

namespace {

constexpr uint32_t kSamplesPerFrame = 160;

int16_t ExpandAlaw(uint8_t code) {
  code ^= 0x55;  // even bits are inverted on the line
  const int segment = (code >> 4) & 0x07;
  int magnitude = ((code & 0x0F) << 4) + 8;
  if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

class AlawCodec final : public AudioCodec {
 public:
  // A frame shorter than 160 bytes is completed with silence.
  size_t Decode(const uint8_t* frame, uint32_t length, int16_t* out, PcmFormat* format) override {
    const uint32_t n = std::min(length, kSamplesPerFrame);
    for (uint32_t i = 0; i < n; ++i) out[i] = ExpandAlaw(frame[i]);
    std::fill(out + n, out + kSamplesPerFrame, int16_t{0});
    *format = PcmFormat{};
    return kSamplesPerFrame;
  }
};

}  // namespace

std::unique_ptr<AudioCodec> MakeAlawCodec() {
  return std::make_unique<AlawCodec>();
}
