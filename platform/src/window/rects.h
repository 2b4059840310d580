// Rectangle arithmetic on the Win32 RECT (right and bottom excluded).
#pragma once

#include <algorithm>
#include <vector>

#include "platform/window.h"

namespace plat::win::detail {

inline RECT MakeRect(int left, int top, int right, int bottom) {
  RECT r;
  r.left = left;
  r.top = top;
  r.right = right;
  r.bottom = bottom;
  return r;
}

// Inverted rectangles count as empty too, which Intersect relies on.
inline bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r = MakeRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom));
  // Rectangles that don't meet come out inverted: x ranges 0..10 and 20..30 give left 20, right
  // 10. Zeroing them keeps negative widths from callers.
  if (IsEmpty(r)) r = RECT{};
  return r;
}

inline RECT Offset(const RECT& r, int dx, int dy) {
  return MakeRect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

inline int Width(const RECT& r) {
  return r.right - r.left;
}

inline int Height(const RECT& r) {
  return r.bottom - r.top;
}

inline long long Area(const RECT& r) {
  // Widened before multiplying: 65536 by 65536 would overflow an int.
  return IsEmpty(r) ? 0 : static_cast<long long>(Width(r)) * Height(r);
}

// What of `from` the holes leave uncovered, as disjoint rectangles.
inline std::vector<RECT> Subtract(const RECT& from, const std::vector<RECT>& holes) {
  std::vector<RECT> pieces;
  if (!IsEmpty(from)) pieces.push_back(from);
  // Before each hole, pieces holds disjoint rectangles that together make up `from` less the
  // earlier holes.
  for (const RECT& hole : holes) {
    std::vector<RECT> left;
    for (const RECT& p : pieces) {
      const RECT cut = Intersect(p, hole);
      if (IsEmpty(cut)) {
        left.push_back(p);
        continue;
      }
      // Bands above and below the cut, then its two sides.
      const RECT parts[4] = {MakeRect(p.left, p.top, p.right, cut.top), MakeRect(p.left, cut.bottom, p.right, p.bottom),
                             MakeRect(p.left, cut.top, cut.left, cut.bottom),
                             MakeRect(cut.right, cut.top, p.right, cut.bottom)};
      // A cut at the edge of p yields empty parts, dropped here. A 10x10 piece with a hole at 2..4
      // both ways leaves areas 20, 60, 4 and 12, which is 100 less the hole's 4.
      for (const RECT& part : parts)
        if (!IsEmpty(part)) left.push_back(part);
    }
    pieces = std::move(left);
  }
  return pieces;
}

}  // namespace plat::win::detail
