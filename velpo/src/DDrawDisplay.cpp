// The exported calls: registering video windows, showing their pictures, repainting the
// overlay key and letting windows go.
#include "velpo/DDrawDisplay.h"

#include <cstring>

#include "DisplayState.h"

using velpo::DisplayLock;
using velpo::DisplayState;
using velpo::State;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr DWORD kBltWait = 0x01000000;
// Shows the overlay only where the primary holds the destination colour key, which
// DDrawDispRefresh paints over the video windows.
constexpr DWORD kShowWithDestKey = 0x4400;
constexpr DWORD kHide = 0x200;

// Copies an I420 picture into the locked surface: one block when the layouts agree, else row
// by row at the surface's pitch with the chroma planes in the surface's order.
void CopyPicture(const unsigned char* picture, int width, int height, int pitch, bool swapChroma, uint8_t* surface) {
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  // A surface with matching pitch still needs the row path when its chroma planes are in the other
  // order. For 640x480 the single block is 307200 * 3 / 2 = 460800 bytes.
  if (pitch == width && !swapChroma) {
    std::memcpy(surface, picture, lumaBytes * 3 / 2);
    return;
  }
  for (int y = 0; y < height; ++y) {
    std::memcpy(surface + static_cast<size_t>(y) * pitch, picture + static_cast<size_t>(y) * width, width);
  }
  const size_t chromaBytes = static_cast<size_t>(width / 2) * (height / 2);
  const unsigned char* u = picture + lumaBytes;
  const unsigned char* v = u + chromaBytes;
  // The surface's chroma planes follow its luma at half the pitch. With pitch 704 and height 480,
  // first starts at 337920 and second 84480 bytes later, at 422400, with rows 352 bytes apart; the
  // picture's own chroma rows stay width / 2 apart.
  uint8_t* first = surface + static_cast<size_t>(pitch) * height;
  uint8_t* second = first + static_cast<size_t>(pitch) * height / 4;
  const unsigned char* toFirst = swapChroma ? v : u;
  const unsigned char* toSecond = swapChroma ? u : v;
  const int chromaPitch = pitch / 2;
  for (int y = 0; y < height / 2; ++y) {
    std::memcpy(first + static_cast<size_t>(y) * chromaPitch, toFirst + static_cast<size_t>(y) * (width / 2),
                width / 2);
    std::memcpy(second + static_cast<size_t>(y) * chromaPitch, toSecond + static_cast<size_t>(y) * (width / 2),
                width / 2);
  }
}

// Checks the window and up to two levels above it. GetParent gives the owner of an owned popup,
// whose visibility IsWindowVisible on the popup itself does not cover. A missing parent does not
// count as hidden.
bool Hidden(HWND window) {
  if (!IsWindowVisible(window)) return true;
  HWND parent = GetParent(window);
  if (parent && !IsWindowVisible(parent)) return true;
  HWND grandparent = parent ? GetParent(parent) : nullptr;
  return grandparent && !IsWindowVisible(grandparent);
}

// A rectangle of from's client area in another window's client coordinates (to: null for the screen).
RECT Translate(HWND from, const RECT& rect, HWND to) {
  POINT corners[2];
  corners[0].x = rect.left;
  corners[0].y = rect.top;
  corners[1].x = rect.right;
  corners[1].y = rect.bottom;
  for (POINT& p : corners) {
    ClientToScreen(from, &p);
    if (to) ScreenToClient(to, &p);
  }
  RECT out;
  out.left = corners[0].x;
  out.top = corners[0].y;
  out.right = corners[1].x;
  out.bottom = corners[1].y;
  return out;
}

// Locks the slot's surface, restoring it once when it was lost.
HRESULT LockSurface(DisplayState& st, IDirectDrawSurface* surface, DDSURFACEDESC* ddsd) {
  HRESULT hr = surface->Lock(nullptr, ddsd, 0, nullptr);
  st.Logged(hr, "hr = pV->pSBuffer -> Lock(0, &ddsd, 0x00000000L, 0)");
  if (hr == DDERR_SURFACELOST) {
    // Restore brings back the memory, not the pixels; that is enough here because DDrawDispUpdate
    // locks the surface in order to write a whole new picture.
    hr = surface->Restore();
    st.Logged(hr, "hr = pV->pSBuffer ->Restore()");
    hr = surface->Lock(nullptr, ddsd, 0, nullptr);
    st.Logged(hr, "hr = pV->pSBuffer -> Lock(0, &ddsd, 0x00000000L, 0)");
  }
  return hr;
}

// Stretches the picture onto target, restoring the target once when it was lost.
HRESULT Stretch(DisplayState& st, IDirectDrawSurface* target, RECT* rect, IDirectDrawSurface* picture,
                bool overlay) {
  // Picks only the text for the log; the same text serves the first attempt and the retry.
  const char* bltText = overlay ? "hr = pSOverlay -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)"
                                : "hr = pSPrimary -> Blt(&rc, pV->pSBuffer, 0, 0x01000000l, 0)";
  HRESULT hr = target->Blt(rect, picture, nullptr, kBltWait, nullptr);
  st.Logged(hr, bltText);
  if (hr == DDERR_SURFACELOST) {
    hr = target->Restore();
    st.Logged(hr, overlay ? "hr = pSOverlay ->Restore()" : "hr = pSPrimary ->Restore()");
    hr = target->Blt(rect, picture, nullptr, kBltWait, nullptr);
    st.Logged(hr, bltText);
  }
  return hr;
}

}  // namespace

namespace velpo {

// Takes no lock itself: both callers, DDrawDispCreate and DDrawDispRelease, already hold it. An
// unregistered window gives 0.
int ReleaseWindow(HWND video) {
  DisplayState& st = State();
  const int slot = st.index.Find(video, st.slots);
  if (slot < 0) return 0;
  const ULONG left = st.slots.At(slot).surface->Release();
  // Release returns the remaining reference count, not a result code; a count of 0 logs as DD_OK.
  st.Logged(static_cast<HRESULT>(left), "hr = pV->pSBuffer->Release()");
  if (left == 0) st.slots.At(slot) = SurfaceSlot{};
  // The slot number is passed along because the slot's window handle may just have been cleared,
  // so a lookup by window would no longer find it.
  st.index.Remove(video, slot);
  return left == 0 ? 1 : 0;
}

}  // namespace velpo

int CDDrawDisplay::DDrawDispInit(HWND boundary) {
  Guard g(DisplayLock());
  return velpo::Initialise(boundary);
}

int CDDrawDisplay::DDrawDispCreate(HWND video, int width, int height) {
  Guard g(DisplayLock());
  DisplayState& st = State();
  // Initialise also returns 1 for a null window, without setting anything up, so the flag has to
  // be tested again after the call.
  if (!st.initialised && (!velpo::Initialise(GetAncestor(video, GA_ROOT)) || !st.initialised)) return 0;
  // Registering a window again replaces its surface, for instance at a new picture size, so that
  // the index leads to one slot per window.
  if (st.index.Find(video, st.slots) >= 0) velpo::ReleaseWindow(video);
  const int slot = st.slots.FindFree();
  if (slot < 0) return 0;
  st.log.Printf("video HWND: %#x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(video)));

  DDSURFACEDESC ddsd{};
  ddsd.dwSize = sizeof ddsd;
  ddsd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  ddsd.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  ddsd.dwWidth = static_cast<DWORD>(width);
  ddsd.dwHeight = static_cast<DWORD>(height);
  ddsd.ddpfPixelFormat = st.format->format;
  IDirectDrawSurface* surface = nullptr;
  // A zero or negative size never reaches DirectDraw; cast to DWORD, a width of -1 would ask for
  // 4294967295 pixels.
  HRESULT hr = width > 0 && height > 0 ? st.dd->CreateSurface(&ddsd, &surface, nullptr) : DDERR_INVALIDPARAMS;
  st.Logged(hr, "hr = pDD->CreateSurface(&ddsd, &pOffscreen, 0)");
  if (hr != DD_OK) return 0;

  // Slot and index entry must both be in place before the lock is let go: Find reaches a slot
  // through the index but recognises it by the window stored in the slot.
  st.slots.Fill(slot, velpo::SurfaceSlot{surface, width, height, video});
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  hr = surface->GetSurfaceDesc(&desc);
  st.Logged(hr, "hr = pV->pSBuffer->GetSurfaceDesc(&ddsd)");
  if (st.Debug()) velpo::LogSurfaceDesc(st.log, "offscreen", desc);
  st.index.Add(video, slot);
  return 1;
}

int CDDrawDisplay::DDrawDispUpdate(HWND video, RECT* rect, unsigned char* picture) {
  Guard g(DisplayLock());
  DisplayState& st = State();
  // Tested before the lookup, so a hidden window reports success without drawing, even when it was
  // never registered.
  if (Hidden(video)) return 1;
  const int slot = st.index.Find(video, st.slots);
  if (slot < 0 || !picture) return 0;
  const velpo::SurfaceSlot& v = st.slots.At(slot);

  DDSURFACEDESC ddsd{};
  ddsd.dwSize = sizeof ddsd;
  HRESULT hr = v.surface->GetSurfaceDesc(&ddsd);
  st.Logged(hr, "hr = pV->pSBuffer->GetSurfaceDesc(&ddsd)");
  // Falls back to tightly packed rows when the driver reports no pitch.
  const int pitch = hr == DD_OK && (ddsd.dwFlags & DDSD_PITCH) ? ddsd.lPitch : v.width;

  // The structure is reused for Lock, so the values from GetSurfaceDesc are wiped and dwSize is
  // set again, as DirectDraw requires.
  std::memset(&ddsd, 0, sizeof ddsd);
  ddsd.dwSize = sizeof ddsd;
  hr = LockSurface(st, v.surface, &ddsd);
  if (hr != DD_OK) return 0;
  // The surface must hold the registered picture at that pitch.
  const bool fits = ddsd.lpSurface && pitch >= v.width && static_cast<int>(ddsd.dwWidth) >= v.width &&
                    static_cast<int>(ddsd.dwHeight) >= v.height;
  if (fits) CopyPicture(picture, v.width, v.height, pitch, st.format->swapChroma, static_cast<uint8_t*>(ddsd.lpSurface));
  // Unlocks even when the picture did not fit, and before the Blt, which cannot read a surface
  // that is still locked.
  hr = v.surface->Unlock(ddsd.lpSurface);
  st.Logged(hr, "hr = pV->pSBuffer->Unlock(ddsd.lpSurface)");
  if (!fits) return 0;

  // Declared outside the if because rect points to it until the Translate below.
  RECT client;
  if (!rect) {
    GetClientRect(video, &client);
    rect = &client;
  }
  const bool overlay = st.overlayWanted && st.overlay;
  RECT rc;
  if (overlay) {
    // Overlay pixels are addressed relative to the boundary's client area, the primary by screen
    // position. A 320x240 video at (10, 10) in the boundary gives 10,10,330,250, widened below to
    // 8,8,331,251.
    rc = Translate(video, *rect, st.boundary);
    rc.left -= 2;
    rc.top -= 2;
    rc.right += 1;
    rc.bottom += 1;
  } else {
    rc = Translate(video, *rect, nullptr);
  }
  hr = Stretch(st, overlay ? st.overlay : st.primary, &rc, v.surface, overlay);
  return hr == DD_OK ? 1 : 0;
}

int CDDrawDisplay::DDrawDispRefresh() {
  Guard g(DisplayLock());
  DisplayState& st = State();
  // Without an overlay there is no key to paint, and pictures go straight to the primary, so this
  // counts as success.
  if (!st.overlayWanted || !st.overlay) return 1;
  HDC dc = nullptr;
  HRESULT hr = st.primary->GetDC(&dc);
  st.Logged(hr, "hr = pSPrimary -> GetDC(&primaryDC)");
  if (hr == DDERR_SURFACELOST) {
    hr = st.primary->Restore();
    st.Logged(hr, "hr = pSPrimary ->Restore()");
    hr = st.primary->GetDC(&dc);
    st.Logged(hr, "hr = pSPrimary -> GetDC(&primaryDC)");
  }
  int filled = 0;
  if (hr == DD_OK) {
    for (const velpo::SurfaceSlot& slot : st.slots.All()) {
      if (!slot.surface) continue;
      RECT client;
      GetClientRect(slot.window, &client);
      // The primary's DC covers the screen, so the client rectangle is moved to screen coordinates
      // before it is filled.
      const RECT screen = Translate(slot.window, client, nullptr);
      FillRect(dc, &screen, st.keyBrush);
      ++filled;
    }
    // The DC keeps the primary locked, so it goes back before UpdateOverlay uses that surface.
    hr = st.primary->ReleaseDC(dc);
    st.Logged(hr, "hr = pSPrimary->ReleaseDC(primaryDC)");
  }
  // Also reached when no DC was obtained, since nothing was filled then either; the overlay is
  // hidden in both cases.
  if (filled == 0) {
    hr = st.overlay->UpdateOverlay(nullptr, st.primary, nullptr, kHide, nullptr);
    st.Logged(hr, "hr = pSOverlay->UpdateOverlay(0, pSPrimary, 0, 0x00000200l, 0)");
    return hr == DD_OK ? 1 : 0;
  }
  RECT client;
  GetClientRect(st.boundary, &client);
  // The overlay spans the boundary's whole client area, which lines its contents up with the
  // boundary-relative rectangles of DDrawDispUpdate; the key limits what shows to the video
  // windows.
  RECT rc = Translate(st.boundary, client, nullptr);
  const char* showText = "hr = pSOverlay -> UpdateOverlay(0, pSPrimary, &rc, updateFlags, 0)";
  hr = st.overlay->UpdateOverlay(nullptr, st.primary, &rc, kShowWithDestKey, nullptr);
  st.Logged(hr, showText);
  if (hr == DDERR_SURFACELOST) {
    hr = st.overlay->Restore();
    st.Logged(hr, "hr = pSOverlay ->Restore()");
    hr = st.overlay->UpdateOverlay(nullptr, st.primary, &rc, kShowWithDestKey, nullptr);
    st.Logged(hr, showText);
  }
  return hr == DD_OK ? 1 : 0;
}

int CDDrawDisplay::DDrawDispRelease(HWND video) {
  Guard g(DisplayLock());
  return velpo::ReleaseWindow(video);
}
