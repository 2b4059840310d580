/*
 * Presents the desktop as a surface: Lock hands out the desktop's own pixels, GetDC a screen
 * device context, while a blit draws no pixels itself. Blt turns the source into a video layer,
 * finds the top-level window that should carry it, converts the target from screen to that
 * window's client coordinates and hands the layer over.
 */
#include <cstring>

#include "../gdi_state.h"
#include "../layer_placement.h"
#include "../rects.h"
#include "../screen.h"
#include "../window_tree.h"
#include "surfaces.h"

namespace plat::ddraw::detail {

using namespace win::detail;

PrimarySurface::PrimarySurface()
    : SurfaceBase(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY |
                  DDSCAPS_LOCALVIDMEM) {}

// Points straight into the desktop's pixel store, four bytes each, so a width of 1024 gives a
// pitch of 4096.
uint8_t* PrimarySurface::Memory(LONG* pitch) {
  Desktop& desktop = TheDesktop();
  *pitch = desktop.width * 4;
  return reinterpret_cast<uint8_t*>(desktop.pixels.data());
}

void PrimarySurface::Describe(DDSURFACEDESC* desc) {
  Desktop& desktop = TheDesktop();
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = static_cast<DWORD>(desktop.width);
  desc->dwHeight = static_cast<DWORD>(desktop.height);
  desc->lPitch = desktop.width * 4;
  desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
  desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
  desc->ddpfPixelFormat.dwRGBBitCount = 32;
  desc->ddpfPixelFormat.dwRBitMask = 0xFF0000;
  desc->ddpfPixelFormat.dwGBitMask = 0x00FF00;
  desc->ddpfPixelFormat.dwBBitMask = 0x0000FF;
  desc->ddsCaps.dwCaps = CurrentCaps();
  // Read without locking because Lock and GetSurfaceDesc call Describe with m_mutex held; locking
  // it again here would deadlock.
  if (m_hasDestOverlayKey) {
    desc->dwFlags |= DDSD_CKDESTOVERLAY;
    desc->ddckCKDestOverlay = m_destOverlayKey;
  }
}

HRESULT PrimarySurface::GetDC(HDC* dc) {
  if (!dc) return DDERR_INVALIDPARAMS;
  *dc = nullptr;
  if (Lost()) return DDERR_SURFACELOST;
  *dc = CreateScreenDc();
  return *dc ? DD_OK : DDERR_GENERIC;
}

HRESULT PrimarySurface::ReleaseDC(HDC dc) {
  return ::ReleaseDC(nullptr, dc) ? DD_OK : DDERR_INVALIDPARAMS;
}

// destRect is in screen coordinates. With a clipper the picture goes to the clipper window's
// top level and shows only inside that window; without one, to the top level under it.
HRESULT PrimarySurface::Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD, DDBLTFX*) {
  if (Lost()) return DDERR_SURFACELOST;
  VideoLayer layer;
  // The source is checked and copied before any window is looked up, so a lost or locked source
  // fails even when nothing would be visible.
  const HRESULT taken = BlitPicture(src, srcRect, &layer);
  if (taken != DD_OK) return taken;
  Desktop& desktop = TheDesktop();
  const RECT dest = destRect ? *destRect : MakeRect(0, 0, desktop.width, desktop.height);
  if (IsEmpty(dest)) return DDERR_INVALIDRECT;

  uintptr_t top = 0;
  POINT topOrigin;
  RECT clip;
  // A clipper without a window counts as no clipper, and the target rectangle then picks the
  // window.
  if (HWND clipWindow = ClipperWindow()) {
    Placement place;
    top = WindowTree::Get().Root(IdOf(clipWindow));
    if (!top || !WindowTree::Get().Locate(IdOf(clipWindow), &place) ||
        !WindowTree::Get().ClientOrigin(top, &topOrigin)) {
      return DD_OK;  // the window is gone: nothing on screen to draw on
    }
    clip = place.clip;
  } else {
    RECT topScreen;
    top = TopLevelUnder(dest, &topScreen);
    if (!top) return DD_OK;  // off every window
    topOrigin = POINT{topScreen.left, topScreen.top};
    clip = MakeRect(0, 0, Width(topScreen), Height(topScreen));
  }
  // With the top level's client origin at (100,50), a target of (300,200)-(620,440) becomes
  // (200,150)-(520,390). The clip is not shifted, as it is already relative to the top level.
  layer.dest = Offset(dest, -topOrigin.x, -topOrigin.y);
  layer.clip = clip;
  PutWindowLayer(top, std::move(layer));
  return DD_OK;
}

}  // namespace plat::ddraw::detail
