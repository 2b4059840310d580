// What a camera hears of talkback: AMR-NB storage-format frames and G.723.1 frames decoded to
// 8000 Hz mono 16-bit PCM. One decoder per channel, so each codec keeps its state across frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qorsim {

enum class TalkbackFrameKind { kAmr, kG7231, kUnknown };

// G.723.1 names its size in the two low bits of the first byte (24, 20, 4 or 1 bytes); an
// AMR-NB frame has those bits clear and a header naming a frame type. A frame cut short on the
// way (the client's argument limit) still counts as AMR.
TalkbackFrameKind ClassifyTalkbackFrame(const std::string& frame);

class TalkbackDecoder {
 public:
  TalkbackDecoder() = default;
  ~TalkbackDecoder();
  TalkbackDecoder(const TalkbackDecoder&) = delete;
  TalkbackDecoder& operator=(const TalkbackDecoder&) = delete;

  // Appends the frame's samples (160 for AMR, 240 for G.723.1). False, nothing appended, for a
  // frame of neither codec or when the codec cannot be opened.
  bool Decode(const std::string& frame, std::vector<int16_t>* pcm);

 private:
  bool DecodeAmr(const std::string& frame, std::vector<int16_t>* pcm);
  bool DecodeG7231(const std::string& frame, std::vector<int16_t>* pcm);
  bool OpenG7231();

  void* amr_ = nullptr;
  AVCodecContext* g7231_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
};

}  // namespace qorsim
