// The surfaces of the software driver. Each is reference counted and knows the display epoch
// it belongs to; after a mode change it answers DDERR_SURFACELOST until restored.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "../video_layer.h"
#include "counted.h"
#include "platform/ddraw.h"
#include "yuv_layout.h"

namespace plat::ddraw::detail {

class Clipper : public Counted<IDirectDrawClipper> {
 public:
  HRESULT SetHWnd(DWORD flags, HWND wnd) override;
  HRESULT GetHWnd(HWND* wnd) override;

 private:
  std::atomic<HWND> m_wnd{nullptr};
};

class SurfaceBase : public Counted<IDirectDrawSurface> {
 public:
  explicit SurfaceBase(DWORD caps);

  HRESULT Restore() override;
  HRESULT IsLost() override;
  HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, void* event) override;
  HRESULT Unlock(void* surfaceData) override;
  HRESULT Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
  HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override;
  HRESULT GetCaps(DDSCAPS* caps) override;
  HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dest, RECT* destRect, DWORD flags,
                        DDOVERLAYFX* fx) override;
  HRESULT SetClipper(IDirectDrawClipper* clipper) override;

  uint64_t Id() const { return m_id; }
  bool Lost() const;
  HWND ClipperWindow();

 protected:
  ~SurfaceBase() override;
  // What Lock hands out: the memory and its pitch; null when the surface cannot be locked.
  virtual uint8_t* Memory(LONG* pitch) = 0;
  virtual void Describe(DDSURFACEDESC* desc) = 0;
  virtual DWORD CurrentCaps() { return m_caps; }

  mutable std::mutex m_mutex;  // guards the fields below
  bool m_locked = false;
  DDCOLORKEY m_destOverlayKey{};
  bool m_hasDestOverlayKey = false;

 private:
  const uint64_t m_id;
  const DWORD m_caps;
  std::atomic<uint64_t> m_epoch;
  IDirectDrawClipper* m_clipper = nullptr;
};

// An offscreen picture in a planar 4:2:0 FOURCC layout.
class YuvSurface : public SurfaceBase {
 public:
  YuvSurface(const YuvLayout& layout, DWORD caps);
  // The picture of rect (null: all) as I420, for a blit; an error while locked or lost.
  HRESULT TakePicture(const RECT* rect, std::shared_ptr<const win::detail::YuvPicture>* picture);

 protected:
  ~YuvSurface() override;
  uint8_t* Memory(LONG* pitch) override;
  void Describe(DDSURFACEDESC* desc) override;

 private:
  const YuvLayout m_layout;
  std::vector<uint8_t> m_memory;
};

// The screen: its device context draws on the desktop and the windows on it; a blit puts a
// video layer on the top level under the destination.
class PrimarySurface : public SurfaceBase {
 public:
  PrimarySurface();
  HRESULT Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;

 protected:
  uint8_t* Memory(LONG* pitch) override;
  void Describe(DDSURFACEDESC* desc) override;
};

// The hardware overlay: blits land on its plane, which shows over a window while it is shown.
// The destination colour key is accepted, not applied per pixel: pictures show over their
// whole rectangle.
class OverlaySurface : public SurfaceBase {
 public:
  OverlaySurface(const YuvLayout& layout, DWORD caps);
  HRESULT Blt(RECT* destRect, IDirectDrawSurface* src, RECT* srcRect, DWORD flags, DDBLTFX* fx) override;
  HRESULT UpdateOverlay(RECT* srcRect, IDirectDrawSurface* dest, RECT* destRect, DWORD flags,
                        DDOVERLAYFX* fx) override;

 protected:
  ~OverlaySurface() override;
  uint8_t* Memory(LONG*) override { return nullptr; }  // pictures come by blit only
  void Describe(DDSURFACEDESC* desc) override;
  DWORD CurrentCaps() override;

 private:
  void Hide();

  const YuvLayout m_layout;
  const std::shared_ptr<win::detail::OverlayPlane> m_plane;
};

void DescribeYuv(const YuvLayout& layout, DDSURFACEDESC* desc);
// The picture a blit from src shows and the surface it comes from; src must be a YUV surface.
HRESULT BlitPicture(IDirectDrawSurface* src, RECT* srcRect, win::detail::VideoLayer* layer);

}  // namespace plat::ddraw::detail
