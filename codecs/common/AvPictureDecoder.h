// One libavcodec video decoder fed one whole access unit per call, and the copy of its picture
// into a caller's buffer as contiguous Y, U, V planes. The three decoder shims are thin C faces
// over this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace codecshim {

// Threads of a decoder context. Frame threads hold pictures back by one frame per extra thread,
// which a live viewer cannot have; slice threads return each picture from the call that was given
// its frame.
struct ThreadSetting {
  int count = 1;  // 0: one per core
  int type = FF_THREAD_SLICE;
};

// What the shims use (measured with bench/video_decode_bench.cpp on 1080p): H.264 slice threads,
// one per core, which halve the wall time of a frame cut into slices and cost nothing on a
// one-slice frame; H.265 one thread, as its slice threads (wavefront rows) only added CPU time.
ThreadSetting LiveThreads(AVCodecID codec);

// Where a shim's messages go; by default standard error with the shim's name in front.
using MessageSink = void (*)(void* user, const char* message);

class AvPictureDecoder {
 public:
  explicit AvPictureDecoder(const char* name);
  ~AvPictureDecoder();
  AvPictureDecoder(const AvPictureDecoder&) = delete;
  AvPictureDecoder& operator=(const AvPictureDecoder&) = delete;

  void SetMessageSink(MessageSink sink, void* user);

  // Opens (or reopens) a decoder of codec. False, with a message, when libavcodec has none.
  bool Open(AVCodecID codec);
  bool Open(AVCodecID codec, ThreadSetting threads);
  void Close();
  bool IsOpen() const { return m_context != nullptr; }
  AVCodecID Codec() const { return m_codecId; }

  // Decodes one access unit; the picture it made, or null when it made none (bad data, or a
  // frame with nothing to show). The picture stays valid until the next call.
  const AVFrame* Decode(const uint8_t* data, int length);
  // The last Decode's data was refused by the decoder (rather than taken without a picture).
  bool LastUnitRefused() const { return m_lastRefused; }

  // Reports a refusal once until a different one comes.
  void Refuse(const std::string& reason);

 private:
  std::string m_name;
  AVCodecContext* m_context = nullptr;
  AVCodecID m_codecId = AV_CODEC_ID_NONE;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  std::vector<uint8_t> m_padded;  // libavcodec reads a little past the end of the data it is given
  MessageSink m_sink = nullptr;
  void* m_sinkUser = nullptr;
  std::string m_lastRefusal;
  bool m_lastRefused = false;
};

// 8-bit 4:2:0 in three planes: yuv420p, and yuvj420p (the same bytes, full range).
bool IsPlanar420(const AVFrame& picture);

// Y is width x height; U and V are each (width / 2) x (height / 2).
size_t PlanarPictureBytes(int width, int height);

enum class CopyResult { kOk, kNotPlanar420, kOddSize, kTooLarge };

// Copies the picture's planes one after another into dst, which holds capacity bytes. Only 8-bit
// 4:2:0 pictures (yuv420p, and yuvj420p byte for byte) of even size are taken; nothing is written
// otherwise.
CopyResult CopyPlanes(const AVFrame& picture, uint8_t* dst, size_t capacity);

// Reports a picture that is not 8-bit 4:2:0.
void RefuseFormat(AvPictureDecoder& decoder, const AVFrame& picture);

// Decode, then copy: the body of the h264dec and videodec decode calls. 1 when a picture was
// written and *width, *height set; 0 otherwise (nothing written).
int DecodeInto(AvPictureDecoder& decoder, const uint8_t* data, int length, uint8_t* picture, size_t capacity,
               int* width, int* height);

}  // namespace codecshim
