// One audio codec's frame decoding for one audio decoder. Each codec lives in its own file and
// is made by its own factory; the decoder holds one of each and picks by the frame's codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct PcmFormat {
  int rate = 8000;
  int channels = 1;
  bool operator==(const PcmFormat&) const = default;
};

class AudioCodec {
 public:
  // The most samples (all channels) one frame may decode to: 2048 per channel (AAC with SBR),
  // eight channels.
  static constexpr size_t kMaxFrameSamples = 2048 * 8;

  virtual ~AudioCodec() = default;
  // Decoder start and stop. Decode may be called while closed; it then gives nothing.
  virtual void Open() {}
  virtual void Close() {}
  // Decodes one frame into out (room for kMaxFrameSamples). Returns the samples written (all
  // channels, interleaved) and sets *format to their format; 0 when the frame gave no PCM.
  virtual size_t Decode(const uint8_t* frame, uint32_t length, int16_t* out, PcmFormat* format) = 0;
};

// Time-word bits 22-23 of an audio frame.
enum AudioCodecId : int { kAudioG7231 = 0, kAudioAmr = 1, kAudioAac = 2, kAudioAlaw = 3 };

std::unique_ptr<AudioCodec> MakeG7231Codec();
std::unique_ptr<AudioCodec> MakeAmrCodec();
std::unique_ptr<AudioCodec> MakeAacCodec();
std::unique_ptr<AudioCodec> MakeAlawCodec();
