/*
 * Validates a requested video format and opens the encoder for its codec. OpenVideoEncoder runs
 * CheckVideoFormat first, so the codec openers can count on a format within limits. The checks
 * stop at the first failure and describe only that one in *error, which is written without a null
 * check, so callers must pass a string.
 */
#include "VideoEncoder.h"

#include "TestPattern.h"

namespace qorsim {
namespace {

struct CodecLimits {
  const char* name;
  int maxWidth, maxHeight;  // the largest picture, also as a pixel count
};

// H.264 level 5.1/5.2 (36864 macroblocks) and H.265 level 6.2; JPEG's own size limit.
bool LimitsOf(VideoCodec codec, CodecLimits* out) {
  switch (codec) {
    case VideoCodec::kH264:
      *out = {"H.264", 4096, 2304};
      return true;
    case VideoCodec::kH265:
      *out = {"H.265", 8192, 4320};
      return true;
    case VideoCodec::kJpeg:
      *out = {"JPEG", 8192, 8192};
      return true;
  }
  // Reached by a codec value outside the enumerators above, such as a number cast from a
  // configuration; out is then left unset.
  return false;
}

std::string Size(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

bool CheckVideoFormat(const VideoFormat& f, std::string* error) {
  CodecLimits limits;
  if (!LimitsOf(f.codec, &limits)) {
    *error = "unknown video codec " + std::to_string(static_cast<int>(f.codec));
    return false;
  }
  // Comparing with 0 also catches negative odd sizes, since -3 % 2 is -1.
  if (f.width % 2 != 0) {
    *error = "odd width " + std::to_string(f.width) + " (4:2:0 pictures need even sizes)";
    return false;
  }
  if (f.height % 2 != 0) {
    *error = "odd height " + std::to_string(f.height) + " (4:2:0 pictures need even sizes)";
    return false;
  }
  if (f.width < kMinPatternWidth || f.height < kMinPatternHeight) {
    *error = "resolution " + Size(f.width, f.height) + " is under the smallest picture of " +
             Size(kMinPatternWidth, kMinPatternHeight);
    return false;
  }
  // Widened before multiplying, so large sizes cannot overflow int.
  const long long pixels = static_cast<long long>(f.width) * f.height;
  // Both sides are held to maxWidth so that portrait pictures pass; the pixel count then limits
  // the area. For H.264, 2304x4096 is accepted, while 4096x4096 passes both side tests but has
  // 16777216 pixels against 9437184 allowed.
  if (f.width > limits.maxWidth || f.height > limits.maxWidth ||
      pixels > static_cast<long long>(limits.maxWidth) * limits.maxHeight) {
    *error = "resolution " + Size(f.width, f.height) + " is over the " + limits.name +
             " encoder's limit of " + Size(limits.maxWidth, limits.maxHeight);
    return false;
  }
  if (f.fps < 1 || f.fps > 120) {
    *error = "frame rate " + std::to_string(f.fps) + " is outside 1..120";
    return false;
  }
  if (f.bitrateKbps < 1 || f.bitrateKbps > 200000) {
    *error = "bitrate " + std::to_string(f.bitrateKbps) + " kbit/s is outside 1..200000";
    return false;
  }
  if (f.keyFrameInterval < 1) {
    *error = "key frame interval " + std::to_string(f.keyFrameInterval) + " is under 1";
    return false;
  }
  if (f.threads < 0 || f.threads > 16) {
    *error = "encoder threads " + std::to_string(f.threads) + " is outside 0 (automatic)..16";
    return false;
  }
  return true;
}

std::unique_ptr<VideoEncoder> OpenVideoEncoder(const VideoFormat& f, std::string* error) {
  if (!CheckVideoFormat(f, error)) return nullptr;
  // After the check, what is not JPEG can only be H.264 or H.265.
  if (f.codec == VideoCodec::kJpeg) return OpenJpegVideoEncoder(f, error);
  return OpenAvVideoEncoder(f, error);
}

}  // namespace qorsim
