/*
 * Turns single talkback frames into PCM. Decode classifies a frame by its first byte and length,
 * then hands it to the AMR or G.723.1 path, which appends to the caller's vector. Each codec is
 * opened at its first frame and kept until the destructor, since later frames depend on earlier
 * ones.
 */
#include "control/TalkbackDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <opencore-amrnb/interf_dec.h>
}

namespace qorsim {

namespace {

constexpr size_t kG7231Sizes[4] = {24, 20, 4, 1};
// Storage-format sizes with the header byte, by frame type (0-7 speech, 8 SID, 15 no data).
constexpr size_t kAmrSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
constexpr size_t kAmrLongest = 32;
constexpr int kAmrSamples = 160;

}  // namespace

TalkbackFrameKind ClassifyTalkbackFrame(const std::string& frame) {
  if (frame.empty()) return TalkbackFrameKind::kUnknown;
  const auto first = static_cast<uint8_t>(frame[0]);
  // Exact G.723.1 sizes first: no whole AMR frame is 24, 20 with those bits, 4 or 1 with them.
  if (frame.size() == kG7231Sizes[first & 3]) return TalkbackFrameKind::kG7231;
  // The frame type sits in bits 3 to 6. A first byte of 0x3C gives type 7, 32 bytes when whole;
  // cut to 20 bytes it still passes as AMR, because its low bits 0 ask for 24 in the test above.
  const size_t amrSize = kAmrSizes[(first >> 3) & 0x0F];
  // The mask requires the top bit and the two low bits to be clear; a table size of 0 rejects
  // types 9 to 14.
  if ((first & 0x83) == 0 && amrSize != 0 && frame.size() <= amrSize) return TalkbackFrameKind::kAmr;
  return TalkbackFrameKind::kUnknown;
}

TalkbackDecoder::~TalkbackDecoder() {
  // The AMR handle needs its own null check; the libav free functions accept pointers that are
  // still null.
  if (amr_ != nullptr) Decoder_Interface_exit(amr_);
  avcodec_free_context(&g7231_);
  av_packet_free(&packet_);
  av_frame_free(&decoded_);
}

bool TalkbackDecoder::Decode(const std::string& frame, std::vector<int16_t>* pcm) {
  switch (ClassifyTalkbackFrame(frame)) {
    case TalkbackFrameKind::kAmr:
      return DecodeAmr(frame, pcm);
    case TalkbackFrameKind::kG7231:
      return DecodeG7231(frame, pcm);
    default:
      return false;
  }
}

bool TalkbackDecoder::DecodeAmr(const std::string& frame, std::vector<int16_t>* pcm) {
  if (amr_ == nullptr) amr_ = Decoder_Interface_init();
  if (amr_ == nullptr) return false;
  // The decoder reads as many bytes as the header names: a shortened frame is padded.
  unsigned char bytes[kAmrLongest] = {};
  // Fits because the classifier has limited the frame to its type's size, at most kAmrLongest.
  std::memcpy(bytes, frame.data(), frame.size());
  int16_t samples[kAmrSamples];
  Decoder_Interface_Decode(amr_, bytes, samples, 0);
  pcm->insert(pcm->end(), samples, samples + kAmrSamples);
  return true;
}

bool TalkbackDecoder::OpenG7231() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
  if (codec == nullptr) return false;
  g7231_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  if (g7231_ == nullptr || packet_ == nullptr || decoded_ == nullptr) return false;
  g7231_->sample_rate = 8000;
  av_channel_layout_default(&g7231_->ch_layout, 1);
  if (avcodec_open2(g7231_, codec, nullptr) < 0) {
    avcodec_free_context(&g7231_);
    return false;
  }
  return true;
}

bool TalkbackDecoder::DecodeG7231(const std::string& frame, std::vector<int16_t>* pcm) {
  if (g7231_ == nullptr && !OpenG7231()) return false;
  // av_new_packet adds the zeroed padding that libavcodec requires behind the data, which the
  // string's own buffer does not promise.
  if (av_new_packet(packet_, static_cast<int>(frame.size())) < 0) return false;
  std::memcpy(packet_->data, frame.data(), frame.size());
  const int sent = avcodec_send_packet(g7231_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return false;
  bool any = false;
  // Takes out all the decoder has ready; the result is true only if samples were appended.
  while (avcodec_receive_frame(g7231_, decoded_) == 0) {
    // Mono: planar and packed samples lie alike in the first plane.
    if (decoded_->format == AV_SAMPLE_FMT_S16 || decoded_->format == AV_SAMPLE_FMT_S16P) {
      const auto* samples = reinterpret_cast<const int16_t*>(decoded_->data[0]);
      pcm->insert(pcm->end(), samples, samples + decoded_->nb_samples);
      any = true;
    }
    av_frame_unref(decoded_);
  }
  return any;
}

}  // namespace qorsim
