// AAC-LC through libavcodec's native encoder, each frame wrapped in its own ADTS header so a
// receiver can initialise from any frame.
#include <algorithm>
#include <vector>

#include "AudioEncoder.h"
#include "TestSignal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace qorsim {
namespace {

constexpr int kSamplesPerFrame = 1024;
constexpr int kAdtsHeaderBytes = 7;
constexpr int kMaxAdtsFrameBytes = 8191;  // 13-bit length field

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

int RateIndex(int rate) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == rate) return i;
  }
  return -1;
}

int DefaultBitrate(int rate, int channels) {
  const int perChannel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 24000;
  return perChannel * channels;
}

class AacEncoder : public AudioEncoder {
 public:
  explicit AacEncoder(const AudioFormat& f)
      : format_(f), signal_(MakeTestSignal(f.signal, f.sampleRate, f.channels)) {}
  ~AacEncoder() override {
    // Drain what the encoder still holds so closing it finds nothing left over.
    if (ctx_ && avcodec_is_open(ctx_) && avcodec_send_frame(ctx_, nullptr) == 0) {
      while (avcodec_receive_packet(ctx_, packet_) == 0) av_packet_unref(packet_);
    }
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  bool Open(std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
      *error = "this libavcodec has no AAC encoder";
      return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) {
      *error = "out of memory opening the AAC encoder";
      return false;
    }
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = format_.sampleRate;
    av_channel_layout_default(&ctx_->ch_layout, format_.channels);
    ctx_->bit_rate = format_.bitrateKbps > 0 ? format_.bitrateKbps * 1000
                                             : DefaultBitrate(format_.sampleRate, format_.channels);
    ctx_->profile = FF_PROFILE_AAC_LOW;
    ctx_->time_base = AVRational{1, format_.sampleRate};
    const int rc = avcodec_open2(ctx_, codec, nullptr);
    if (rc < 0) {
      *error = "opening the AAC encoder failed: " + AvError(rc);
      return false;
    }
    if (ctx_->frame_size != kSamplesPerFrame) {
      *error = "AAC encoder frames are " + std::to_string(ctx_->frame_size) + " samples, not 1024";
      return false;
    }
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = kSamplesPerFrame;
    frame_->sample_rate = format_.sampleRate;
    av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout);
    const int fr = av_frame_get_buffer(frame_, 0);
    if (fr < 0) {
      *error = "allocating the audio frame failed: " + AvError(fr);
      return false;
    }
    pcm_.resize(static_cast<size_t>(kSamplesPerFrame) * format_.channels);
    return true;
  }

  bool Next(EncodedFrame* out, std::string* error) override {
    // The encoder runs a frame or two behind its input; feed it until a frame comes out.
    for (;;) {
      int rc = avcodec_receive_packet(ctx_, packet_);
      if (rc == 0) break;
      if (rc != AVERROR(EAGAIN)) {
        *error = "AAC encoding failed: " + AvError(rc);
        return false;
      }
      if (!Feed(error)) return false;
    }
    const int length = kAdtsHeaderBytes + packet_->size;
    if (length > kMaxAdtsFrameBytes) {
      *error = "AAC frame of " + std::to_string(packet_->size) + " bytes is too long for ADTS";
      av_packet_unref(packet_);
      return false;
    }
    out->bytes.resize(static_cast<size_t>(length));
    WriteAdtsHeader(length, out->bytes.data());
    std::copy(packet_->data, packet_->data + packet_->size, out->bytes.begin() + kAdtsHeaderBytes);
    av_packet_unref(packet_);
    out->key = true;
    out->number = index_++;
    return true;
  }

  int FrameDurationUs() const override {
    return static_cast<int>((kSamplesPerFrame * 1000000LL + format_.sampleRate / 2) / format_.sampleRate);
  }

 private:
  bool Feed(std::string* error) {
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) {
      *error = "audio frame not writable: " + AvError(rc);
      return false;
    }
    signal_->Generate(pcm_.data(), kSamplesPerFrame);
    for (int c = 0; c < format_.channels; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->data[c]);
      for (int i = 0; i < kSamplesPerFrame; ++i) plane[i] = pcm_[i * format_.channels + c] / 32768.0f;
    }
    frame_->pts = fed_;
    fed_ += kSamplesPerFrame;
    rc = avcodec_send_frame(ctx_, frame_);
    if (rc < 0) {
      *error = "AAC encoder refused a frame: " + AvError(rc);
      return false;
    }
    return true;
  }

  // ADTS fixed and variable header, no CRC.
  void WriteAdtsHeader(int length, uint8_t* h) const {
    const int profile = ctx_->profile >= 0 ? ctx_->profile : FF_PROFILE_AAC_LOW;  // object type - 1
    const int rateIndex = RateIndex(format_.sampleRate);
    const int channels = format_.channels;
    h[0] = 0xFF;
    h[1] = 0xF1;  // sync, MPEG-4, layer 0, no CRC
    h[2] = static_cast<uint8_t>(((profile & 3) << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
    h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
    h[6] = 0xFC;                                              // one raw data block
  }

  AudioFormat format_;
  std::unique_ptr<TestSignal> signal_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<int16_t> pcm_;
  int64_t fed_ = 0;
  uint32_t index_ = 0;
};

}  // namespace

std::unique_ptr<AudioEncoder> OpenAacEncoder(const AudioFormat& f, std::string* error) {
  auto encoder = std::make_unique<AacEncoder>(f);
  if (!encoder->Open(error)) return nullptr;
  return encoder;
}

}  // namespace qorsim
