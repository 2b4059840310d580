/*
 * Pure rectangle arithmetic with no stored state: the area from OutputArea is what BorderStrips
 * and TargetRect expect, so both agree on where the picture ends.
 */
#include "video/VideoLayout.h"

#include <cmath>

namespace video {

namespace {

constexpr float kRatioTolerance = 0.01f;

}  // namespace

RECT MakeRect(int left, int top, int right, int bottom) {
  RECT r;
  r.left = left;
  r.top = top;
  r.right = right;
  r.bottom = bottom;
  return r;
}

Area OutputArea(const Area& range, int pictureWidth, int pictureHeight, bool autoScale) {
  if (!autoScale || pictureWidth <= 0 || pictureHeight <= 0 || range.width <= 0 || range.height <= 0)
    return range;
  // The larger ratio is the tighter fit and sets the scale. A 352x288 picture in 640x480 gives
  // 0.55 and 0.6: the height fills the range, the width becomes 352 / 0.6 = 586 and x moves by 27.
  const float a = static_cast<float>(pictureWidth) / static_cast<float>(range.width);
  const float b = static_cast<float>(pictureHeight) / static_cast<float>(range.height);
  if (std::fabs(a - b) <= kRatioTolerance) return range;
  Area out = range;
  if (a > b) {
    out.height = static_cast<int>(static_cast<float>(pictureHeight) / a);
    out.y = range.y + (range.height - out.height) / 2;
  } else {
    out.width = static_cast<int>(static_cast<float>(pictureWidth) / b);
    out.x = range.x + (range.width - out.width) / 2;
  }
  return out;
}

Strips BorderStrips(const Area& range, const Area& output) {
  Strips s;
  const int rangeBottom = range.y + range.height - 1;
  // OutputArea shrinks at most one dimension, so one pair of strips is enough. For x 27 and width
  // 586 in a range 640 wide, they span 0 to 27 and 613 to 640.
  if (output.x > range.x) {
    s.rects[0] = MakeRect(range.x, range.y, output.x, rangeBottom);
    s.rects[1] = MakeRect(output.x + output.width, range.y, range.x + range.width, rangeBottom);
    s.count = 2;
  } else if (output.y > range.y) {
    s.rects[0] = MakeRect(range.x, range.y, range.x + range.width, output.y);
    s.rects[1] = MakeRect(range.x, output.y + output.height, range.x + range.width, rangeBottom);
    s.count = 2;
  }
  return s;
}

RECT TargetRect(const Area& output) {
  return MakeRect(output.x, output.y, output.x + output.width, output.y + output.height - 1);
}

}  // namespace video
