// Shared by the video decoder tests: camera frames from the simulator's encoders, a decoder wired
// the way a player wires it (an upstream that takes frames back, a converter that records what it
// was given, the player's callbacks), and ffmpeg/djpeg run on the same frames for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/MediaComponent.h"
#include "frame_taker.h"
#include "lumora/MediaDataRecord.h"
#include "testsupport/camera_frames.h"
#include "testsupport/files.h"
#include "video/VideoDecoder.h"
#include "video/VideoPorts.h"

namespace vtest {

using Bytes = std::vector<uint8_t>;

using testsupport::CameraFrames;

// A frame as the receiver hands it over: its own block, three spare bytes as the receiver leaves.
struct Frame {
  explicit Frame(const Bytes& bytes, uint32_t timeWord = 0, uint32_t dateWord = 0) : data(bytes) {
    data.resize(bytes.size() + 3);
    buffer.data = data.data();
    buffer.capacity = static_cast<uint32_t>(data.size());
    buffer.length = static_cast<uint32_t>(bytes.size());
    buffer.timeWord = timeWord;
    buffer.dateWord = dateWord;
  }
  Bytes data;
  MediaBuffer buffer;
};

// The receiver's side: counts the frames the decoder gives back.
using lumoratest::FrameTaker;

// Records the parameters, picture times and runs it is given; each run copies the picture the
// planes it was given show (width x height, then the two chroma planes), as a converter reads it.
class RecordingConverter : public CVideoConverterPort {
 public:
  int SetParameter(int index, void* value) override {
    if (index == kParamWidth || index == kParamHeight) {
      params[index] = *static_cast<int*>(value);
    } else if (index >= kParamPlaneY && index <= kParamPlaneV) {
      planes[index] = static_cast<uint8_t*>(value);
    } else {
      return CMediaComponent::SetParameter(index, value);
    }
    ++paramCalls;
    return kMediaOk;
  }
  int SendCommand(int command, int parameter) override {
    if (command == kCmdStart) {
      ++runs;
      const int w = params[kParamWidth], h = params[kParamHeight];
      Bytes pic(planes[kParamPlaneY], planes[kParamPlaneY] + static_cast<size_t>(w) * h);
      const size_t c = static_cast<size_t>(w / 2) * (h / 2);
      pic.insert(pic.end(), planes[kParamPlaneU], planes[kParamPlaneU] + c);
      pic.insert(pic.end(), planes[kParamPlaneV], planes[kParamPlaneV] + c);
      seen.push_back(pic);
      return kMediaOk;
    }
    return CMediaComponent::SendCommand(command, parameter);
  }
  void SetPictureTime(const char* text) override { times.push_back(text == nullptr ? "(none)" : text); }
  void SetOverlayText(const char*) override {}
  void SetOverlayFlags(bool, bool) override {}

  std::map<int, int> params;
  std::map<int, uint8_t*> planes;
  int paramCalls = 0;
  int runs = 0;
  std::vector<std::string> times;
  std::vector<Bytes> seen;
};

// The player's callbacks: pictures (copied out of the description while it is valid) and frames
// passed on for recording.
struct PlayerSide {
  static int Event(int internalEvent, void* data, void* player) {
    auto* self = static_cast<PlayerSide*>(player);
    if (internalEvent == kInternalRecord) {
      ++self->recorded;
      return kMediaOk;
    }
    if (internalEvent != kInternalData) return kMediaDuplicate;
    const auto* record = static_cast<const MediaDataRecord*>(data);
    EXPECT_EQ(record->kind, kDataPicture);
    const auto* d = static_cast<const PictureDescription*>(record->data);
    Picture p;
    p.width = d->width;
    p.height = d->height;
    p.time = d->timeText == nullptr ? "(none)" : d->timeText;
    const size_t luma = static_cast<size_t>(d->width) * d->height;
    const size_t chroma = static_cast<size_t>(d->width / 2) * (d->height / 2);
    p.i420.assign(d->y, d->y + luma);
    p.i420.insert(p.i420.end(), d->u, d->u + chroma);
    p.i420.insert(p.i420.end(), d->v, d->v + chroma);
    self->pictures.push_back(std::move(p));
    return kMediaOk;
  }
  struct Picture {
    int width = 0, height = 0;
    std::string time;
    Bytes i420;
  };
  ComponentCallbacks callbacks{&PlayerSide::Event, nullptr};
  std::vector<Picture> pictures;
  int recorded = 0;
};

// A non-threaded decoder between a frame taker and a recording converter, loaded, with the
// player's callbacks; each Feed decodes one frame on the calling thread.
class DecoderRig {
 public:
  explicit DecoderRig(bool withConverter = true, bool withCallbacks = true) {
    uint8_t off = 0;
    decoder.SetParameter(kParamThreaded, &off);
    CMediaComponent::Link(&upstream, &decoder);
    if (withConverter) CMediaComponent::Link(&decoder, &converter);
    if (withCallbacks) decoder.SetCallbacks(&player.callbacks, &player);
    decoder.SendCommand(kCmdLoad, 0);
    int zero = 0;
    decoder.SetParameter(kParamWidth, &zero);
    decoder.SetParameter(kParamHeight, &zero);
  }
  // Queues the frame and runs the decoder once; the frame must outlive the call only.
  void Feed(Frame& frame) {
    ASSERT_EQ(decoder.EmptyThisBuffer(&frame.buffer), kMediaOk);
    decoder.SendCommand(kCmdStart, 0);
  }
  void Feed(const Bytes& bytes, uint32_t timeWord = 0, uint32_t dateWord = 0) {
    Frame f(bytes, timeWord, dateWord);
    Feed(f);
  }
  void FeedJpeg(const Bytes& bytes) {
    decoder.SetCodec(CVideoDecoder::kCodecJpeg);
    Feed(bytes);
  }

  FrameTaker upstream;
  CVideoDecoder decoder;
  RecordingConverter converter;
  PlayerSide player;
};

// Runs a shell command; true when it exited 0.
inline bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// ffmpeg's own decoding of an Annex B stream: one I420 picture per decoded frame.
inline std::vector<Bytes> FfmpegPictures(const std::vector<Bytes>& frames, bool hevc, int width, int height) {
  testsupport::TempDir dir("ffref");
  Bytes stream;
  for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  const std::string in = dir.File(hevc ? "in.h265" : "in.h264"), out = dir.File("out.yuv");
  WriteBytes(in, stream);
  EXPECT_TRUE(Shell(std::string("ffmpeg -v error -y -f ") + (hevc ? "hevc" : "h264") + " -i " + in +
                    " -vsync passthrough -f rawvideo -pix_fmt yuv420p " + out));
  const std::string raw = testsupport::ReadFile(out);
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<Bytes> pictures;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    pictures.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                          raw.begin() + static_cast<std::ptrdiff_t>(at + size));
  return pictures;
}

}  // namespace vtest
