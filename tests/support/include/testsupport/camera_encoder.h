// Frames of the simulator's moving test pattern straight from its encoders, for tests and
// benchmarks of what decodes them. Header only: a program that includes it links qorsim and has
// qorserver/src on its include path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/VideoEncoder.h"

namespace testsupport {

// count frames numbered from 0 in format; fewer, with *error set, when the encoder fails.
inline std::vector<std::vector<uint8_t>> EncodeCameraFrames(const qorsim::VideoFormat& format, int count,
                                                            std::string* error) {
  std::vector<std::vector<uint8_t>> out;
  auto encoder = qorsim::OpenVideoEncoder(format, error);
  for (int n = 0; encoder && n < count; ++n) {
    qorsim::EncodedFrame frame;
    if (!encoder->Encode(static_cast<uint32_t>(n), &frame, error)) break;
    out.push_back(frame.bytes);
  }
  return out;
}

}  // namespace testsupport
