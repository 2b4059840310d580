// The 8 kHz speech codecs: G.711 A-law and AMR-NB 12.2 kbit/s, 20 ms frames.
#include <vector>

#include "AudioEncoder.h"
#include "G711.h"
#include "TestSignal.h"

extern "C" {
#include <opencore-amrnb/interf_enc.h>
}

namespace qorsim {
namespace {

constexpr int kSamplesPerFrame = 160;  // 20 ms at 8000 Hz
constexpr int kFrameUs = 20000;

// One byte for each sample makes 160 bytes a frame, which at 50 frames a second is 64 kbit/s. The
// fixed 8000 Hz mono signal relies on CheckAudioFormat having refused anything else.
class G711Encoder : public AudioEncoder {
 public:
  explicit G711Encoder(const AudioFormat& f) : signal_(MakeTestSignal(f.signal, 8000, 1)) {}
  bool Next(EncodedFrame* out, std::string*) override {
    int16_t pcm[kSamplesPerFrame];
    signal_->Generate(pcm, kSamplesPerFrame);
    out->bytes.resize(kSamplesPerFrame);
    for (int i = 0; i < kSamplesPerFrame; ++i) out->bytes[i] = EncodeALaw(pcm[i]);
    out->key = true;
    out->number = index_++;
    return true;
  }
  int FrameDurationUs() const override { return kFrameUs; }

 private:
  std::unique_ptr<TestSignal> signal_;
  uint32_t index_ = 0;
};

// Storage-format frames: the header byte (mode 7, quality bit) then 31 bytes of speech bits.
constexpr int kAmr122FrameBytes = 32;
// Mode 7 shifted left by 3 is 0x38, and the quality bit 0x04 makes it 0x3C.
constexpr uint8_t kAmr122Header = 0x3C;

// Open must succeed before Next, which passes state_ straight to the codec. The destructor skips
// the exit call when no state was created.
class AmrEncoder : public AudioEncoder {
 public:
  explicit AmrEncoder(const AudioFormat& f) : signal_(MakeTestSignal(f.signal, 8000, 1)) {}
  ~AmrEncoder() override {
    if (state_) Encoder_Interface_exit(state_);
  }
  bool Open(std::string* error) {
    state_ = Encoder_Interface_init(0);  // no DTX: every frame is a speech frame
    if (!state_) *error = "opening the AMR-NB encoder failed";
    return state_ != nullptr;
  }
  bool Next(EncodedFrame* out, std::string* error) override {
    int16_t pcm[kSamplesPerFrame];
    signal_->Generate(pcm, kSamplesPerFrame);
    unsigned char frame[64];
    const int n = Encoder_Interface_Encode(state_, MR122, pcm, frame, 0);
    // 20 ms at 12.2 kbit/s is 244 bits, which fill 31 bytes; with the header that makes 32. Any
    // other length or header is an error, so a frame of another mode never reaches the caller.
    // index_ advances only on success, although the signal has already moved on by one frame.
    if (n != kAmr122FrameBytes || frame[0] != kAmr122Header) {
      *error = "AMR-NB encoder gave a frame of " + std::to_string(n) + " bytes, not a 12.2 kbit/s frame";
      return false;
    }
    out->bytes.assign(frame, frame + n);
    out->key = true;
    out->number = index_++;
    return true;
  }
  int FrameDurationUs() const override { return kFrameUs; }

 private:
  std::unique_ptr<TestSignal> signal_;
  void* state_ = nullptr;
  uint32_t index_ = 0;
};

}  // namespace

std::unique_ptr<AudioEncoder> OpenG711Encoder(const AudioFormat& f, std::string*) {
  return std::make_unique<G711Encoder>(f);
}

std::unique_ptr<AudioEncoder> OpenAmrEncoder(const AudioFormat& f, std::string* error) {
  auto encoder = std::make_unique<AmrEncoder>(f);
  if (!encoder->Open(error)) return nullptr;
  return encoder;
}

}  // namespace qorsim
