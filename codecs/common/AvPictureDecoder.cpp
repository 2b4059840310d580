/*
 * Feeds access units to a libavcodec decoder and packs the resulting 4:2:0 pictures into plain
 * byte buffers. Open must succeed before Decode gives anything. Decode pads the input, sends it
 * and returns at most one frame, which stays owned by the decoder object and is reused by the next
 * call. DecodeInto chains Decode with CopyPlanes and turns each copy failure into a message
 * through Refuse, which writes to the sink or, without one, to standard error.
 */
#include "AvPictureDecoder.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace codecshim {

ThreadSetting LiveThreads(AVCodecID codec) {
  if (codec == AV_CODEC_ID_H264) return ThreadSetting{0, FF_THREAD_SLICE};
  return ThreadSetting{1, FF_THREAD_SLICE};
}

AvPictureDecoder::AvPictureDecoder(const char* name) : m_name(name) {}

AvPictureDecoder::~AvPictureDecoder() {
  Close();
}

void AvPictureDecoder::SetMessageSink(MessageSink sink, void* user) {
  m_sink = sink;
  m_sinkUser = user;
}

bool AvPictureDecoder::Open(AVCodecID codec) {
  return Open(codec, LiveThreads(codec));
}

bool AvPictureDecoder::Open(AVCodecID codec, ThreadSetting threads) {
  // Closing first means a failed reopen leaves no decoder at all, even if the previous one was
  // working.
  Close();
  const AVCodec* found = avcodec_find_decoder(codec);
  if (found == nullptr) {
    Refuse(std::string("libavcodec has no decoder for ") + avcodec_get_name(codec));
    return false;
  }
  m_context = avcodec_alloc_context3(found);
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  // Some of the three may exist and others not; the free functions in Close accept null, so a
  // partial set is released too.
  if (m_context == nullptr || m_packet == nullptr || m_frame == nullptr) {
    Close();
    return false;
  }
  m_context->thread_count = threads.count;
  m_context->thread_type = threads.type;
  // Each call must give back the picture of the frame it was handed. (libavcodec turns frame
  // threads off under this flag; only the bench asks for them, to show what they would cost.)
  if (threads.type != FF_THREAD_FRAME) m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(m_context, found, nullptr) < 0) {
    Refuse(std::string("cannot open the ") + found->name + " decoder");
    Close();
    return false;
  }
  // Set only after a successful open, so Codec() names a decoder that can really be used.
  m_codecId = codec;
  return true;
}

// The free functions also null the pointers, so IsOpen turns false and closing twice is harmless.
// m_lastRefusal is kept, so reopening does not repeat the same message.
void AvPictureDecoder::Close() {
  avcodec_free_context(&m_context);
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  m_codecId = AV_CODEC_ID_NONE;
}

const AVFrame* AvPictureDecoder::Decode(const uint8_t* data, int length) {
  // Set before the argument checks, so an unopened decoder or empty input also counts as refused;
  // only an accepted send clears it.
  m_lastRefused = true;
  if (m_context == nullptr || data == nullptr || length <= 0) return nullptr;
  const size_t n = static_cast<size_t>(length);
  // The buffer only grows, so it may still hold the tail of a longer earlier unit. The zeros
  // therefore go directly after the n new bytes, not at the end of the buffer.
  if (m_padded.size() < n + AV_INPUT_BUFFER_PADDING_SIZE) m_padded.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(m_padded.data(), data, n);
  std::memset(m_padded.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  m_packet->data = m_padded.data();
  m_packet->size = length;
  int sent = avcodec_send_packet(m_context, m_packet);
  if (sent == AVERROR(EAGAIN)) {
    // A picture of an earlier frame is still waiting: it is stale now.
    while (avcodec_receive_frame(m_context, m_frame) >= 0) av_frame_unref(m_frame);
    sent = avcodec_send_packet(m_context, m_packet);
  }
  // The packet merely borrows m_padded, which a later resize may move, so it keeps no pointer
  // after the send.
  m_packet->data = nullptr;
  m_packet->size = 0;
  if (sent < 0) return nullptr;
  m_lastRefused = false;
  av_frame_unref(m_frame);
  if (avcodec_receive_frame(m_context, m_frame) < 0) return nullptr;
  return m_frame;
}

void AvPictureDecoder::Refuse(const std::string& reason) {
  // Only the latest reason is remembered: a fault repeated on every frame is reported once, but A,
  // B, A gives three messages.
  if (reason == m_lastRefusal) return;
  m_lastRefusal = reason;
  if (m_sink != nullptr) {
    m_sink(m_sinkUser, reason.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", m_name.c_str(), reason.c_str());
  }
}

size_t PlanarPictureBytes(int width, int height) {
  // Widening before multiplying keeps large sizes from overflowing int. For 1920x1080 the luma is
  // 2073600 bytes and each chroma plane 960 x 540 = 518400, 3110400 in all.
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  return luma + 2 * (static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2));
}

bool IsPlanar420(const AVFrame& picture) {
  return picture.format == AV_PIX_FMT_YUV420P || picture.format == AV_PIX_FMT_YUVJ420P;
}

CopyResult CopyPlanes(const AVFrame& picture, uint8_t* dst, size_t capacity) {
  if (!IsPlanar420(picture)) return CopyResult::kNotPlanar420;
  const int w = picture.width, h = picture.height;
  // Halving an odd side would drop a chroma column or row. This check and the next come before the
  // first write, so a refused picture leaves dst untouched.
  if (w <= 0 || h <= 0 || (w % 2) != 0 || (h % 2) != 0) return CopyResult::kOddSize;
  if (PlanarPictureBytes(w, h) > capacity) return CopyResult::kTooLarge;
  const int widths[3] = {w, w / 2, w / 2};
  const int heights[3] = {h, h / 2, h / 2};
  uint8_t* out = dst;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* row = picture.data[p];
    // The source steps by linesize, which may exceed the visible width, while the output steps by
    // the width alone, so row padding is dropped and the planes touch.
    for (int y = 0; y < heights[p]; ++y, row += picture.linesize[p], out += widths[p])
      std::memcpy(out, row, static_cast<size_t>(widths[p]));
  }
  return CopyResult::kOk;
}

void RefuseFormat(AvPictureDecoder& decoder, const AVFrame& picture) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.format));
  decoder.Refuse(std::string("pictures in ") + (name != nullptr ? name : "an unknown format") +
                 " are not taken, only 8-bit 4:2:0 (yuv420p, yuvj420p)");
}

int DecodeInto(AvPictureDecoder& decoder, const uint8_t* data, int length, uint8_t* picture, size_t capacity,
               int* width, int* height) {
  if (picture == nullptr || width == nullptr || height == nullptr) return 0;
  const AVFrame* frame = decoder.Decode(data, length);
  if (frame == nullptr) return 0;
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", frame->width, frame->height);
  switch (CopyPlanes(*frame, picture, capacity)) {
    case CopyResult::kOk:
      *width = frame->width;
      *height = frame->height;
      return 1;
    case CopyResult::kNotPlanar420:
      RefuseFormat(decoder, *frame);
      return 0;
    case CopyResult::kOddSize:
      decoder.Refuse(std::string("a ") + size + " picture has no whole 4:2:0 chroma planes; refused");
      return 0;
    case CopyResult::kTooLarge:
      decoder.Refuse(std::string("a ") + size + " picture does not fit the " + std::to_string(capacity) +
                     "-byte picture buffer; refused");
      return 0;
  }
  return 0;
}

}  // namespace codecshim
