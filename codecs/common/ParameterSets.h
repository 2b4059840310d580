// Which codec an access unit's parameter sets belong to.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace codecshim {

// AV_CODEC_ID_H264 when the access unit carries an H.264 sequence parameter set, AV_CODEC_ID_HEVC
// when it carries an H.265 video parameter set, AV_CODEC_ID_NONE otherwise. The two headers cannot
// be taken for each other: an H.264 SPS header byte is odd, a base-layer H.265 one is even.
AVCodecID ParameterSetCodec(const uint8_t* data, int length);

}  // namespace codecshim
