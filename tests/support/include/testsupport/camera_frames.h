// The simulator's test-pattern frames for tests, an encoder failure reported to GoogleTest.
// Header only: a program that includes it links qorsim and has qorserver/src on its include path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/camera_encoder.h"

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
  auto out = EncodeCameraFrames(f, count, &error);
  EXPECT_EQ(out.size(), static_cast<size_t>(count)) << error;
  return out;
}

}  // namespace testsupport
