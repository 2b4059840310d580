// Where a picture goes inside the display range, and the black strips around it.
#pragma once

#include "platform/window.h"

namespace video {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Area&) const = default;
};

// Without auto-scale, or when the ratios of picture to range differ by 0.01 or less, the
// output is the range; otherwise the picture keeps its aspect ratio, centred in the range.
Area OutputArea(const Area& range, int pictureWidth, int pictureHeight, bool autoScale);

// The parts of the range the output leaves uncovered: left and right strips when the output
// is narrower, top and bottom strips when it is lower. Right and bottom edges are excluded,
// and the strips stop one row short of the range's bottom as the picture does.
struct Strips {
  int count = 0;
  RECT rects[2];
};
Strips BorderStrips(const Area& range, const Area& output);

RECT MakeRect(int left, int top, int right, int bottom);

// The rectangle the picture is stretched to: its last row is left out.
RECT TargetRect(const Area& output);

}  // namespace video
