// How a planar 4:2:0 surface keeps its picture: luma rows at the pitch, then two chroma
// planes at half the pitch, the second a quarter of pitch x height after the first. YV12 keeps
// V first; I420 and IYUV keep U first.
#pragma once

#include <cstddef>

#include "platform/ddraw.h"

namespace plat::ddraw::detail {

constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');

inline bool IsPlanar420(DWORD fourcc) {
  return fourcc == kYV12 || fourcc == kI420 || fourcc == kIYUV;
}

struct YuvLayout {
  YuvLayout(int w, int h, DWORD code) : width(w), height(h), pitch((w + 31) & ~31), fourcc(code) {}

  const int width;
  const int height;
  const int pitch;  // rows start on 32-byte boundaries, so some widths get a wider pitch
  const DWORD fourcc;

  size_t FirstChroma() const { return static_cast<size_t>(pitch) * height; }
  size_t SecondChroma() const { return FirstChroma() + static_cast<size_t>(pitch) * height / 4; }
  size_t Bytes() const { return SecondChroma() + static_cast<size_t>(pitch) * height / 4; }
  bool VFirst() const { return fourcc == kYV12; }
};

}  // namespace plat::ddraw::detail
