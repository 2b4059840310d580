// One encoded unit of media as a camera hands it to the packetiser, and the video format a
// channel asks its encoder for.
#pragma once

#include <cstdint>
#include <vector>

#include "qorserver/Simulator.h"

namespace qorsim {

struct EncodedFrame {
  std::vector<uint8_t> bytes;  // H.264/H.265: Annex B access unit (SPS/PPS[/VPS] in front of every
                               // key frame); JPEG: one complete JFIF image; audio: one raw frame
  bool key = false;            // video: IDR / JPEG (always); audio: true
  uint32_t number = 0;         // video: the frame number drawn into the picture; audio: frame index
};

struct VideoFormat {
  VideoCodec codec = VideoCodec::kH264;
  int width = 0;
  int height = 0;
  int fps = 25;
  int bitrateKbps = 512;
  int keyFrameInterval = 25;
  int threads = 1;  // encoder threads (1 keeps many cameras cheap; 0: the encoder's choice)
};

}  // namespace qorsim
