/*
 * Keeps an offscreen picture in plain memory that the application fills through Lock, and copies
 * rectangles of it out for blits. BlitPicture is the entry for both the primary and the overlay;
 * it accepts only this kind of surface. The copy is tightly packed with U before V whatever the
 * source order or pitch, and later writes to the surface do not alter it.
 */
#include <algorithm>
#include <cstring>

#include "../layer_placement.h"
#include "../rects.h"
#include "driver.h"
#include "surfaces.h"

namespace plat::ddraw::detail {

using win::detail::YuvPicture;

YuvSurface::YuvSurface(const YuvLayout& layout, DWORD caps)
    : SurfaceBase(caps), m_layout(layout), m_memory(layout.Bytes(), 0) {}

YuvSurface::~YuvSurface() {
  // The id is the one BlitPicture put on layers made from this surface.
  win::detail::ForgetSource(Id());
  Driver::Get().Free(m_layout.Bytes());
}

uint8_t* YuvSurface::Memory(LONG* pitch) {
  *pitch = m_layout.pitch;
  return m_memory.data();
}

void YuvSurface::Describe(DDSURFACEDESC* desc) {
  DescribeYuv(m_layout, desc);
  desc->ddsCaps.dwCaps = CurrentCaps();
}

HRESULT YuvSurface::TakePicture(const RECT* rect, std::shared_ptr<const YuvPicture>* picture) {
  using win::detail::MakeRect;
  if (Lost()) return DDERR_SURFACELOST;
  RECT area = rect ? *rect : MakeRect(0, 0, m_layout.width, m_layout.height);
  if (area.left < 0 || area.top < 0 || area.right > m_layout.width || area.bottom > m_layout.height ||
      win::detail::IsEmpty(area)) {
    return DDERR_INVALIDRECT;
  }
  // Chroma covers 2 x 2 blocks: the area starts on even pixels and spans an even size.
  area.left &= ~1;
  area.top &= ~1;
  // From left 3 to right 8, left becomes 2 and the width 6. A one-pixel area rounds to 0 and is
  // raised to 2, which still fits because offscreen surfaces are created with even sides.
  const int width = std::max(2, (area.right - area.left) & ~1);
  const int height = std::max(2, (area.bottom - area.top) & ~1);

  auto pic = std::make_shared<YuvPicture>();
  pic->width = width;
  pic->height = height;
  pic->planes.resize(static_cast<size_t>(width) * height * 3 / 2);
  std::lock_guard<std::mutex> g(m_mutex);
  // A locked surface may be half written. The mutex stays held through the copy, so no Lock can
  // begin meanwhile.
  if (m_locked) return DDERR_SURFACEBUSY;
  const int pitch = m_layout.pitch;
  const int chromaPitch = pitch / 2;
  const uint8_t* u = m_memory.data() + (m_layout.VFirst() ? m_layout.SecondChroma() : m_layout.FirstChroma());
  const uint8_t* v = m_memory.data() + (m_layout.VFirst() ? m_layout.FirstChroma() : m_layout.SecondChroma());
  uint8_t* out = pic->planes.data();
  for (int y = 0; y < height; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * width,
                m_memory.data() + static_cast<size_t>(area.top + y) * pitch + area.left, width);
  }
  // For 320 x 240, U starts at 76800 and V at 96000, and the picture ends at 115200.
  uint8_t* outU = out + static_cast<size_t>(width) * height;
  uint8_t* outV = outU + static_cast<size_t>(width / 2) * (height / 2);
  for (int y = 0; y < height / 2; ++y) {
    // Chroma has half the rows and columns: with a pitch of 736, an area at (6,10) starts at 5 *
    // 368 + 3 = 1843 in each plane.
    const size_t from = static_cast<size_t>(area.top / 2 + y) * chromaPitch + area.left / 2;
    std::memcpy(outU + static_cast<size_t>(y) * (width / 2), u + from, width / 2);
    std::memcpy(outV + static_cast<size_t>(y) * (width / 2), v + from, width / 2);
  }
  *picture = std::move(pic);
  return DD_OK;
}

HRESULT BlitPicture(IDirectDrawSurface* src, RECT* srcRect, win::detail::VideoLayer* layer) {
  // A null source fails the cast too and gets the same answer.
  auto* yuv = dynamic_cast<YuvSurface*>(src);
  if (!yuv) return DDERR_INVALIDPARAMS;
  layer->source = yuv->Id();
  return yuv->TakePicture(srcRect, &layer->picture);
}

}  // namespace plat::ddraw::detail
