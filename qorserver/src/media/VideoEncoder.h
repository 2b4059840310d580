// Video encoders of the simulated cameras: each call draws the test picture of one frame number
// and encodes it.
#pragma once

#include <memory>
#include <string>

#include "EncodedFrame.h"

namespace qorsim {

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Draws the test picture of frameNumber and encodes it; one frame in, one frame out (no
  // B-frames, no look-ahead). The first frame and every keyFrameInterval-th frame after it is a key
  // frame with parameter sets in front.
  virtual bool Encode(uint32_t frameNumber, EncodedFrame* out, std::string* error) = 0;
};

// Checks the format against the encoder's limits, with a message naming what is wrong.
bool CheckVideoFormat(const VideoFormat& f, std::string* error);
std::unique_ptr<VideoEncoder> OpenVideoEncoder(const VideoFormat& f, std::string* error);

// The encoders behind OpenVideoEncoder; the format has been checked.
std::unique_ptr<VideoEncoder> OpenAvVideoEncoder(const VideoFormat& f, std::string* error);
std::unique_ptr<VideoEncoder> OpenJpegVideoEncoder(const VideoFormat& f, std::string* error);

}  // namespace qorsim
