/*
 * Supplies encoded frames from one of three sources, chosen by OpenVideoFrameSource. The live and
 * synthetic sources refill one frame of their own on each call, while the loop source points into
 * frames that LoopLibrary encoded beforehand and shares between streams. Padding is applied before
 * a frame is handed out, so its bytes are already final when they are packetised and recorded.
 */
#include "camera/VideoFrameSource.h"

#include "Packetiser.h"
#include "camera/ChannelFormats.h"
#include "media/VideoEncoder.h"

namespace qorsim {

namespace {

// Only for channels that ask for it (padShortPackets).
void PadForMinimumPacket(const ChannelConfig& channel, EncodedFrame* frame) {
  // Zero bytes are added at the end of the frame.
  if (channel.padShortPackets) frame->bytes.resize(FrameLengthForMinimumPacket(frame->bytes.size()), 0);
}

class LiveSource : public VideoFrameSource {
 public:
  LiveSource(const ChannelConfig& ch, std::unique_ptr<VideoEncoder> encoder, uint32_t first)
      : channel_(ch), encoder_(std::move(encoder)), next_(first) {}
  const EncodedFrame* Next(std::string* error) override {
    if (!encoder_->Encode(next_++, &frame_, error)) return nullptr;
    PadForMinimumPacket(channel_, &frame_);
    return &frame_;
  }

 private:
  ChannelConfig channel_;
  std::unique_ptr<VideoEncoder> encoder_;
  uint32_t next_;
  EncodedFrame frame_;
};

class LoopSource : public VideoFrameSource {
 public:
  LoopSource(std::shared_ptr<const LoopLibrary::Frames> frames) : frames_(std::move(frames)) {}
  const EncodedFrame* Next(std::string*) override {
    // The error is left alone, as nothing can fail here. The frames were encoded as numbers 0 to
    // count - 1, and the numbering given to OpenVideoFrameSource plays no part.
    const EncodedFrame* frame = &(*frames_)[at_];
    at_ = (at_ + 1) % frames_->size();
    return frame;
  }

 private:
  // Shared ownership keeps the frames alive for as long as a stream plays them.
  std::shared_ptr<const LoopLibrary::Frames> frames_;
  size_t at_ = 0;
};

class SyntheticSource : public VideoFrameSource {
 public:
  SyntheticSource(const ChannelConfig& ch, uint32_t first) : channel_(ch), next_(first) {}
  const EncodedFrame* Next(std::string*) override {
    frame_.number = next_++;
    // With an interval of 25, frames 0, 25 and 50 are key frames. The interval must not be zero.
    frame_.key = frame_.number % static_cast<uint32_t>(channel_.keyFrameInterval) == 0;
    frame_.bytes.resize(static_cast<size_t>(SyntheticFrameBytes(channel_, frame_.key)));
    FillPayload(frame_.bytes.data(), static_cast<int>(frame_.bytes.size()), frame_.number);
    PadForMinimumPacket(channel_, &frame_);
    return &frame_;
  }

 private:
  ChannelConfig channel_;
  uint32_t next_;
  EncodedFrame frame_;
};

}  // namespace

std::shared_ptr<const LoopLibrary::Frames> LoopLibrary::Get(const ChannelConfig& ch, std::string* error) {
  const int interval = ch.keyFrameInterval;
  const int wanted = std::max(1, ch.loopSeconds * ch.fps);
  // 10 s at 25 fps with an interval of 30 wants 250 frames: (250 + 29) / 30 * 30 = 270. The
  // minimum of 1 above gives at least one whole interval, so a loop is not empty even for zero
  // seconds.
  const int count = (wanted + interval - 1) / interval * interval;
  // Keyed by the rounded count, not the seconds: at 25 fps with an interval of 60, loops of 1 s
  // and 2 s both come to 60 frames and are shared. Padding changes the bytes, so it is part of the
  // key.
  const Key key{static_cast<int>(ch.codec), ch.width, ch.height, ch.fps, ch.bitrateKbps, interval, count,
                ch.padShortPackets};
  // One lock for the whole build: streams asking for the same loop wait for it instead of
  // encoding it twice.
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = loops_.find(key); it != loops_.end()) return it->second;
  auto encoder = OpenVideoEncoder(VideoFormatOf(ch), error);
  if (!encoder) return nullptr;
  auto frames = std::make_shared<Frames>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EncodedFrame& frame = (*frames)[static_cast<size_t>(i)];
    if (!encoder->Encode(static_cast<uint32_t>(i), &frame, error)) return nullptr;
    PadForMinimumPacket(ch, &frame);
  }
  // Stored only once complete; after a failure the next request starts the build again.
  loops_[key] = frames;
  return frames;
}

std::unique_ptr<VideoFrameSource> OpenVideoFrameSource(const ChannelConfig& ch, uint32_t firstFrame,
                                                       LoopLibrary* loops, std::string* error) {
  switch (ch.source) {
    case VideoSource::kSynthetic:
      return std::make_unique<SyntheticSource>(ch, firstFrame);
    case VideoSource::kLoop: {
      if (loops == nullptr) {
        *error = "no loop library";
        return nullptr;
      }
      // The first request for a format returns only after the whole loop is encoded.
      auto frames = loops->Get(ch, error);
      if (!frames) return nullptr;
      return std::make_unique<LoopSource>(std::move(frames));
    }
    case VideoSource::kEncoder:
      break;
  }
  auto encoder = OpenVideoEncoder(VideoFormatOf(ch), error);
  if (!encoder) return nullptr;
  return std::make_unique<LiveSource>(ch, std::move(encoder), firstFrame);
}

}  // namespace qorsim
