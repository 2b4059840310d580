/*
 * Blits store a copied picture as a layer on a plane shared with the window code, and
 * UpdateOverlay decides which top-level window shows that plane. The two are independent: a blit
 * to a hidden overlay is kept on the plane for a later show. The plane's shownOn holds the top
 * level in use, or 0 while hidden, and is read and written under the plane's own mutex.
 */
#include "../backend.h"
#include "../layer_placement.h"
#include "../rects.h"
#include "../window_tree.h"
#include "driver.h"
#include "surfaces.h"

namespace plat::ddraw::detail {

using namespace win::detail;

namespace {

// The clipper window's top level when its client area meets screenRect; 0 otherwise.
uintptr_t ClippedTopLevel(HWND clipWindow, const RECT& screenRect, RECT* topScreen) {
  const uintptr_t top = clipWindow ? WindowTree::Get().Root(IdOf(clipWindow)) : 0;
  POINT origin;
  int width = 0;
  int height = 0;
  if (!top || !WindowTree::Get().ClientOrigin(top, &origin) || !WindowTree::Get().ClientSize(top, &width, &height)) {
    return 0;
  }
  *topScreen = MakeRect(origin.x, origin.y, origin.x + width, origin.y + height);
  // A client area of (100,100)-(740,580) and a target of (800,100)-(1120,340) do not meet, so the
  // caller falls back to the window under the target.
  return IsEmpty(Intersect(*topScreen, screenRect)) ? 0 : top;
}

}  // namespace

OverlaySurface::OverlaySurface(const YuvLayout& layout, DWORD caps)
    : SurfaceBase(caps), m_layout(layout), m_plane(std::make_shared<OverlayPlane>(layout.width, layout.height)) {}

OverlaySurface::~OverlaySurface() {
  // Detach first, while the plane still knows its window; the memory and the claim go back to the
  // driver afterwards.
  Hide();
  Driver::Get().Free(m_layout.Bytes());
  Driver::Get().ReleaseOverlay();
}

void OverlaySurface::Describe(DDSURFACEDESC* desc) {
  DescribeYuv(m_layout, desc);
  desc->ddsCaps.dwCaps = CurrentCaps();
}

DWORD OverlaySurface::CurrentCaps() {
  // Describe arrives here with the surface's m_mutex held, so the order is surface mutex, then
  // plane mutex. Taking them the other way round elsewhere could deadlock.
  std::lock_guard<std::mutex> g(m_plane->mutex);
  return SurfaceBase::CurrentCaps() | (m_plane->shownOn ? DDSCAPS_VISIBLE : 0);
}

void OverlaySurface::Hide() {
  uintptr_t shownOn = 0;
  {
    std::lock_guard<std::mutex> g(m_plane->mutex);
    shownOn = m_plane->shownOn;
    // Clearing the field under the lock makes a second Hide do nothing, and the detach runs after
    // the plane's mutex is released.
    m_plane->shownOn = 0;
  }
  if (shownOn) DetachOverlay(shownOn, m_plane);
}

// destRect is in the overlay's own coordinates.
HRESULT OverlaySurface::Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD, DDBLTFX*) {
  if (Lost()) return DDERR_SURFACELOST;
  VideoLayer layer;
  const HRESULT taken = BlitPicture(src, srcRect, &layer);
  if (taken != DD_OK) return taken;
  const RECT whole = MakeRect(0, 0, m_layout.width, m_layout.height);
  layer.dest = destRect ? *destRect : whole;
  if (IsEmpty(layer.dest)) return DDERR_INVALIDRECT;
  layer.clip = whole;
  uintptr_t shownOn = 0;
  {
    std::lock_guard<std::mutex> g(m_plane->mutex);
    PutLayer(&m_plane->layers, std::move(layer));
    shownOn = m_plane->shownOn;
  }
  if (shownOn) MarkDirty(shownOn);
  return DD_OK;
}

// destRect is in screen coordinates; the overlay shows over the top level of the primary's
// clipper window when it is there, else over the top level under it.
HRESULT OverlaySurface::UpdateOverlay(RECT*, IDirectDrawSurface* dest, RECT* destRect, DWORD flags,
                                      DDOVERLAYFX*) {
  auto* primary = dynamic_cast<PrimarySurface*>(dest);
  if (!primary) return DDERR_INVALIDPARAMS;
  if (Lost() || primary->Lost()) return DDERR_SURFACELOST;
  // Hide wins when both flags are given; with neither, the call succeeds and changes nothing.
  if (flags & DDOVER_HIDE) {
    Hide();
    return DD_OK;
  }
  if (!(flags & DDOVER_SHOW)) return DD_OK;
  if (!destRect || IsEmpty(*destRect)) return DDERR_INVALIDRECT;
  RECT topScreen;
  uintptr_t top = ClippedTopLevel(primary->ClipperWindow(), *destRect, &topScreen);
  if (!top) top = TopLevelUnder(*destRect, &topScreen);
  // A repeated show moves the overlay: it leaves the old window before the new one is recorded,
  // and stays hidden if the target lies off every window.
  Hide();
  if (!top) return DD_OK;  // off every window
  {
    std::lock_guard<std::mutex> g(m_plane->mutex);
    m_plane->shownOn = top;
  }
  AttachOverlay(top, m_plane, Offset(*destRect, -topScreen.left, -topScreen.top));
  return DD_OK;
}

}  // namespace plat::ddraw::detail
