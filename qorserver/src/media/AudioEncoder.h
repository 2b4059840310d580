// Audio encoders of the simulated cameras, fed by a synthesised test signal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "EncodedFrame.h"

namespace qorsim {

struct AudioFormat {
  AudioCodec codec = AudioCodec::kG711A;
  int sampleRate = 8000;
  int channels = 1;
  int bitrateKbps = 0;  // 0: the codec's own or default rate
  AudioSignal signal = AudioSignal::kTone;
};

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  virtual bool Next(EncodedFrame* out, std::string* error) = 0;  // the next frame of the signal
  virtual int FrameDurationUs() const = 0;                       // play time of one frame
};

bool CheckAudioFormat(const AudioFormat& f, std::string* error);
std::unique_ptr<AudioEncoder> OpenAudioEncoder(const AudioFormat& f, std::string* error);

// G.723.1 has no encoder of its own here; one can be plugged in. An empty factory removes it.
using G7231EncoderFactory =
    std::function<std::unique_ptr<AudioEncoder>(const AudioFormat& f, std::string* error)>;
void RegisterG7231Encoder(G7231EncoderFactory factory);

// The encoders behind OpenAudioEncoder; the format has been checked.
std::unique_ptr<AudioEncoder> OpenG711Encoder(const AudioFormat& f, std::string* error);
std::unique_ptr<AudioEncoder> OpenAmrEncoder(const AudioFormat& f, std::string* error);
std::unique_ptr<AudioEncoder> OpenAacEncoder(const AudioFormat& f, std::string* error);

}  // namespace qorsim
