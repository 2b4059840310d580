// Frames of the simulator's moving test pattern straight from its encoders, for tests of what
// decodes them. Header only: a program that includes it links qorsim and has qorserver/src on its
// include path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/VideoEncoder.h"

namespace testsupport {

// Frames numbered from 0; a key frame (with its parameter sets in front) every keyInterval frames.
inline std::vector<std::vector<uint8_t>> CameraFrames(qorsim::VideoCodec codec, int width, int height, int count,
                                                      int keyInterval = 25, int bitrateKbps = 800) {
  qorsim::VideoFormat f;
  f.codec = codec;
  f.width = width;
  f.height = height;
  f.fps = 25;
  f.bitrateKbps = bitrateKbps;
  f.keyFrameInterval = keyInterval;
  std::string error;
  auto encoder = qorsim::OpenVideoEncoder(f, &error);
  EXPECT_TRUE(encoder != nullptr) << error;
  std::vector<std::vector<uint8_t>> out;
  for (int n = 0; encoder && n < count; ++n) {
    qorsim::EncodedFrame frame;
    if (!encoder->Encode(static_cast<uint32_t>(n), &frame, &error)) {
      ADD_FAILURE() << error;
      break;
    }
    out.push_back(frame.bytes);
  }
  return out;
}

}  // namespace testsupport
