// Rectangle arithmetic on the Win32 RECT (right and bottom excluded).
#pragma once

#include <algorithm>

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

inline bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r = MakeRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom));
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
  return IsEmpty(r) ? 0 : static_cast<long long>(Width(r)) * Height(r);
}

}  // namespace plat::win::detail
