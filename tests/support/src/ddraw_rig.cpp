/*
 * Creates a DirectDraw object with its primary surface, makes FOURCC surfaces on it and fills them
 * with I420 pictures. The constructor gives up at the first step that fails. Surfaces from MakeYuv
 * are listed in made_, and the destructor releases them before the primary surface and the
 * DirectDraw object they came from.
 */
#include "testsupport/ddraw_rig.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

DirectDrawRig::DirectDrawRig(HWND cooperativeWindow) {
  if (DirectDrawCreate(nullptr, &dd_, nullptr) != DD_OK) return;
  if (dd_->SetCooperativeLevel(cooperativeWindow, DDSCL_NORMAL) != DD_OK) return;
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (dd_->CreateSurface(&desc, &primary_, nullptr) != DD_OK) primary_ = nullptr;
}

DirectDrawRig::~DirectDrawRig() {
  for (IDirectDrawSurface* s : made_) s->Release();
  if (primary_) primary_->Release();
  if (dd_) dd_->Release();
}

IDirectDrawSurface* DirectDrawRig::MakeYuv(int width, int height, DWORD fourcc, HRESULT* hr, bool overlay) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.ddsCaps.dwCaps = (overlay ? DDSCAPS_OVERLAY : DDSCAPS_OFFSCREENPLAIN) | DDSCAPS_VIDEOMEMORY;
  desc.dwWidth = static_cast<DWORD>(width);
  desc.dwHeight = static_cast<DWORD>(height);
  desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
  desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  desc.ddpfPixelFormat.dwFourCC = fourcc;
  IDirectDrawSurface* surface = nullptr;
  // Without a DirectDraw object the caller gets null and DDERR_GENERIC.
  const HRESULT result = dd_ ? dd_->CreateSurface(&desc, &surface, nullptr) : DDERR_GENERIC;
  if (hr) *hr = result;
  if (result != DD_OK) return nullptr;
  made_.push_back(surface);
  return surface;
}

// Takes the surface off the list without releasing it, so that the destructor leaves it alone;
// releasing it is then up to the caller.
void DirectDrawRig::Forget(IDirectDrawSurface* surface) {
  made_.erase(std::remove(made_.begin(), made_.end(), surface), made_.end());
}

HRESULT WriteI420(IDirectDrawSurface* surface, const std::vector<uint8_t>& i420) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  HRESULT hr = surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
  if (hr != DD_OK) return hr;
  const int width = static_cast<int>(desc.dwWidth);
  const int height = static_cast<int>(desc.dwHeight);
  const int pitch = desc.lPitch;
  // The size comes from the locked surface, not from the caller: 640x480 needs 460800 bytes. The
  // surface must be unlocked on this way out too.
  if (i420.size() < static_cast<size_t>(width) * height * 3 / 2) {
    surface->Unlock(desc.lpSurface);
    return DDERR_INVALIDPARAMS;
  }
  auto* out = static_cast<uint8_t*>(desc.lpSurface);
  const uint8_t* u = i420.data() + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  // YV12 stores V before U; for every other format U goes first, as in the source.
  const bool vFirst = desc.ddpfPixelFormat.dwFourCC == MAKEFOURCC('Y', 'V', '1', '2');
  // The chroma planes follow the luma at half its pitch: with pitch 640 and height 480 they start
  // at 307200 and 384000.
  uint8_t* first = out + static_cast<size_t>(pitch) * height;
  uint8_t* second = first + static_cast<size_t>(pitch) * height / 4;
  // Copied row by row because the pitch may be larger than the width.
  for (int y = 0; y < height; ++y) std::memcpy(out + y * pitch, i420.data() + y * width, width);
  for (int y = 0; y < height / 2; ++y) {
    std::memcpy(first + y * (pitch / 2), (vFirst ? v : u) + y * (width / 2), width / 2);
    std::memcpy(second + y * (pitch / 2), (vFirst ? u : v) + y * (width / 2), width / 2);
  }
  return surface->Unlock(desc.lpSurface);
}

}  // namespace testsupport
