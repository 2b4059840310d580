/*
 * Supplies what the surface kinds share: identity, loss and restore, the lock protocol, the
 * overlay key and the attached clipper. Lock and GetSurfaceDesc call the derived Memory and
 * Describe with m_mutex held, so those overrides must not take it again. Operations a kind lacks
 * answer with an error here until a subclass overrides them.
 */
#include <cstring>

#include "driver.h"
#include "surfaces.h"

namespace plat::ddraw::detail {

namespace {

// Counts up and is not reset, so a destroyed surface's id is not handed to a new one; layers use
// the id to name their source.
std::atomic<uint64_t> g_nextSurfaceId{1};

}  // namespace

HRESULT Clipper::SetHWnd(DWORD, HWND wnd) {
  // A null window is accepted and detaches the clipper from its window.
  if (wnd && !GetAncestor(wnd, GA_ROOT)) return DDERR_INVALIDPARAMS;
  m_wnd = wnd;
  return DD_OK;
}

HRESULT Clipper::GetHWnd(HWND* wnd) {
  if (!wnd) return DDERR_INVALIDPARAMS;
  *wnd = m_wnd;
  return DD_OK;
}

SurfaceBase::SurfaceBase(DWORD caps) : m_id(g_nextSurfaceId++), m_caps(caps), m_epoch(Driver::Get().Epoch()) {}

SurfaceBase::~SurfaceBase() {
  if (m_clipper) m_clipper->Release();
}

bool SurfaceBase::Lost() const {
  return m_epoch != Driver::Get().Epoch();
}

// Adopts the current epoch and leaves the pixels alone. Each surface is restored by itself, so a
// blit needs both source and destination restored.
HRESULT SurfaceBase::Restore() {
  m_epoch = Driver::Get().Epoch();
  return DD_OK;
}

HRESULT SurfaceBase::IsLost() {
  return Lost() ? DDERR_SURFACELOST : DD_OK;
}

HRESULT SurfaceBase::Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, void*) {
  if (!desc || desc->dwSize != sizeof *desc || rect) return DDERR_INVALIDPARAMS;  // whole-surface locks only
  if (Lost()) return DDERR_SURFACELOST;
  LONG pitch = 0;
  std::lock_guard<std::mutex> g(m_mutex);
  uint8_t* memory = Memory(&pitch);
  if (!memory) return DDERR_CANTLOCKSURFACE;
  // Tested before StillDrawing, which uses up one injected refusal per call; a surface that is
  // already locked must not consume it.
  if (m_locked) return DDERR_SURFACEBUSY;
  if (Driver::Get().StillDrawing(flags)) return DDERR_WASSTILLDRAWING;
  // Describe clears the whole structure, so the pointer and its flag have to be added afterwards.
  Describe(desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  desc->lpSurface = memory;
  m_locked = true;
  return DD_OK;
}

HRESULT SurfaceBase::Unlock(void*) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (!m_locked) return DDERR_NOTLOCKED;
  m_locked = false;
  return DD_OK;
}

HRESULT SurfaceBase::Blt(RECT*, IDirectDrawSurface*, RECT*, DWORD, DDBLTFX*) {
  return DDERR_UNSUPPORTED;
}

HRESULT SurfaceBase::GetDC(HDC* dc) {
  if (dc) *dc = nullptr;
  return DDERR_UNSUPPORTED;
}

HRESULT SurfaceBase::ReleaseDC(HDC) {
  return DDERR_UNSUPPORTED;
}

HRESULT SurfaceBase::SetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (flags != DDCKEY_DESTOVERLAY) return DDERR_UNSUPPORTED;
  std::lock_guard<std::mutex> g(m_mutex);
  // A null key removes the key; the old value stays stored but is no longer reported.
  m_hasDestOverlayKey = key != nullptr;
  if (key) m_destOverlayKey = *key;
  return DD_OK;
}

HRESULT SurfaceBase::GetSurfaceDesc(DDSURFACEDESC* desc) {
  if (!desc || desc->dwSize != sizeof *desc) return DDERR_INVALIDPARAMS;
  std::lock_guard<std::mutex> g(m_mutex);
  Describe(desc);
  return DD_OK;
}

HRESULT SurfaceBase::GetCaps(DDSCAPS* caps) {
  if (!caps) return DDERR_INVALIDPARAMS;
  caps->dwCaps = CurrentCaps();
  return DD_OK;
}

HRESULT SurfaceBase::UpdateOverlay(RECT*, IDirectDrawSurface*, RECT*, DWORD, DDOVERLAYFX*) {
  return DDERR_NOTAOVERLAYSURFACE;
}

HRESULT SurfaceBase::SetClipper(IDirectDrawClipper* clipper) {
  // The new reference is taken before the old one is dropped, so setting the same clipper again
  // cannot free it in between.
  if (clipper) clipper->AddRef();
  IDirectDrawClipper* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    old = m_clipper;
    m_clipper = clipper;
  }
  if (old) old->Release();
  return DD_OK;
}

HWND SurfaceBase::ClipperWindow() {
  std::lock_guard<std::mutex> g(m_mutex);
  HWND wnd = nullptr;
  // Asked under the mutex, so SetClipper cannot swap the clipper out and release it during the
  // call.
  if (m_clipper) m_clipper->GetHWnd(&wnd);
  return wnd;
}

void DescribeYuv(const YuvLayout& layout, DDSURFACEDESC* desc) {
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = static_cast<DWORD>(layout.width);
  desc->dwHeight = static_cast<DWORD>(layout.height);
  desc->lPitch = layout.pitch;
  desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
  desc->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  desc->ddpfPixelFormat.dwFourCC = layout.fourcc;
  // Average over the planes: 8 bits of luma plus two chroma samples of 8 bits per four pixels, 8 +
  // 4 = 12.
  desc->ddpfPixelFormat.dwRGBBitCount = 12;
}

}  // namespace plat::ddraw::detail
