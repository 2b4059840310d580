// H.264 (x264) and H.265 (x265) through libavcodec, set up for a live camera: one frame in, one
// frame out, key frames exactly on schedule, parameter sets in band before every key frame.
#include <algorithm>
#include <string>

#include "TestPattern.h"
#include "VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace qorsim {
namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Owns the codec context plus one frame and one packet that are reused for every picture. Open
// must have succeeded before Encode is called; if it fails halfway, the destructor frees whatever
// was allocated, since the libav free functions accept pointers that are still null. The format
// needs a non-zero fps and keyFrameInterval, as both are used as divisors.
class AvVideoEncoder : public VideoEncoder {
 public:
  explicit AvVideoEncoder(const VideoFormat& f) : format_(f) {}
  ~AvVideoEncoder() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  bool Open(std::string* error) {
    const bool h265 = format_.codec == VideoCodec::kH265;
    const char* name = h265 ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      *error = std::string("this libavcodec has no ") + name + " encoder";
      return false;
    }
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) {
      *error = "out of memory opening the video encoder";
      return false;
    }
    const int64_t bps = static_cast<int64_t>(format_.bitrateKbps) * 1000;
    ctx_->width = format_.width;
    ctx_->height = format_.height;
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which is why Encode can use a plain frame count as the pts.
    ctx_->time_base = AVRational{1, format_.fps};
    ctx_->framerate = AVRational{format_.fps, 1};
    ctx_->gop_size = format_.keyFrameInterval;
    ctx_->keyint_min = format_.keyFrameInterval;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = format_.threads;
    // Constant-ish rate: a VBV of half a second keeps frame sizes near bitrate / fps.
    ctx_->bit_rate = bps;
    ctx_->rc_max_rate = bps;
    // Half a second of data, but never less than about two frames. At 512 kbit/s and 25 fps that
    // is 256000 bits; below 4 fps the two-frame term wins, for example 512000 bits at 2 fps.
    ctx_->rc_buffer_size = static_cast<int>(std::max<int64_t>(bps / 2, bps / format_.fps * 2));
    // No global header: the encoder then repeats the parameter sets in band on every key frame.
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
    if (h265) {
      av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
      // x265 sizes its worker pool by itself unless told; one thread means no pool at all.
      std::string params =
          "log-level=error:scenecut=0:repeat-headers=1:bframes=0:open-gop=0:"
          "frame-threads=1:rc-lookahead=0:info=0";
      // With threads at 0 no pools entry is added and x265 picks the size itself.
      if (format_.threads == 1) params += ":pools=none";
      if (format_.threads > 1) params += ":pools=" + std::to_string(format_.threads);
      av_opt_set(ctx_->priv_data, "x265-params", params.c_str(), 0);
    } else {
      av_opt_set(ctx_->priv_data, "preset", "superfast", 0);
      av_opt_set(ctx_->priv_data, "x264-params", "log=0:scenecut=0:repeat-headers=1:bframes=0:rc-lookahead=0",
                 0);
    }
    const int rc = avcodec_open2(ctx_, codec, nullptr);
    if (rc < 0) {
      *error = std::string("opening ") + name + " failed: " + AvError(rc);
      return false;
    }
    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. It may pad the rows, so drawing uses linesize and not the width.
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = format_.width;
    frame_->height = format_.height;
    const int fr = av_frame_get_buffer(frame_, 0);
    if (fr < 0) {
      *error = "allocating the video frame failed: " + AvError(fr);
      return false;
    }
    return true;
  }

  bool Encode(uint32_t frameNumber, EncodedFrame* out, std::string* error) override {
    // The encoder may still hold a reference to the last picture's buffer. This call then switches
    // to a fresh one, so drawing can't alter a picture that is still in use.
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) {
      *error = "video frame not writable: " + AvError(rc);
      return false;
    }
    DrawTestPattern(frameNumber, format_.width, format_.height, frame_->data[0], frame_->linesize[0],
                    frame_->data[1], frame_->data[2], frame_->linesize[1]);
    // The schedule follows the count of encoded frames, not frameNumber, so the first picture is a
    // key frame wherever the caller's numbering starts. With an interval of 25, keys fall on
    // counts 0, 25 and 50.
    const bool wantKey = encoded_ % format_.keyFrameInterval == 0;
    frame_->pict_type = wantKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->pts = encoded_;
    rc = avcodec_send_frame(ctx_, frame_);
    if (rc < 0) {
      *error = "video encoder refused a frame: " + AvError(rc);
      return false;
    }
    rc = avcodec_receive_packet(ctx_, packet_);
    // The caller expects one packet for each frame, so a delayed packet counts as an error instead
    // of a reason to send more input.
    if (rc == AVERROR(EAGAIN)) {
      *error = "video encoder held a frame back (look-ahead is on)";
      return false;
    }
    if (rc < 0) {
      *error = "video encoding failed: " + AvError(rc);
      return false;
    }
    ++encoded_;
    // The bytes are copied out because the packet's data is gone after av_packet_unref.
    out->bytes.assign(packet_->data, packet_->data + packet_->size);
    out->key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    out->number = frameNumber;
    av_packet_unref(packet_);
    return true;
  }

 private:
  VideoFormat format_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t encoded_ = 0;
};

}  // namespace

std::unique_ptr<VideoEncoder> OpenAvVideoEncoder(const VideoFormat& f, std::string* error) {
  auto encoder = std::make_unique<AvVideoEncoder>(f);
  if (!encoder->Open(error)) return nullptr;
  return encoder;
}

}  // namespace qorsim
