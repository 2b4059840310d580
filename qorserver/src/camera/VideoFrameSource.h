// Where a camera stream's video frames come from: the live encoder, a pre-encoded loop, or
// synthetic filler frames for packet-level tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "media/EncodedFrame.h"
#include "qorserver/Simulator.h"

namespace qorsim {

class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  // The next frame of the stream, padded when the channel asks for it so no packet of it is too
  // short (see FrameLengthForMinimumPacket); valid until the next call. Null (and *error) when the encoder
  // failed. Looped frames are handed out without a copy.
  virtual const EncodedFrame* Next(std::string* error) = 0;
};

// Pre-encoded loops shared by every stream of the same format: encoded once, on first use.
class LoopLibrary {
 public:
  using Frames = std::vector<EncodedFrame>;
  // The loop of the channel's format: loopSeconds of frames, rounded up to whole key-frame
  // intervals, so the loop restarts on a key frame.
  std::shared_ptr<const Frames> Get(const ChannelConfig& channel, std::string* error);

 private:
  using Key = std::tuple<int, int, int, int, int, int, int, bool>;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<const Frames>> loops_;
};

// Opens the source the channel asks for. firstFrame numbers the first frame (it continues across
// a format change). loops may be null unless the channel loops.
std::unique_ptr<VideoFrameSource> OpenVideoFrameSource(const ChannelConfig& channel, uint32_t firstFrame,
                                                       LoopLibrary* loops, std::string* error);

}  // namespace qorsim
