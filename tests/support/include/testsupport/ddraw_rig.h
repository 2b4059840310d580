// A DirectDraw object with its primary surface, and YUV surfaces filled with test pictures.
#pragma once

#include <vector>

#include "platform/ddraw.h"

namespace testsupport {

class DirectDrawRig {
 public:
  explicit DirectDrawRig(HWND cooperativeWindow);
  ~DirectDrawRig();  // releases every surface it made
  DirectDrawRig(const DirectDrawRig&) = delete;
  DirectDrawRig& operator=(const DirectDrawRig&) = delete;

  bool Ok() const { return dd_ && primary_; }
  IDirectDraw* dd() const { return dd_; }
  IDirectDrawSurface* primary() const { return primary_; }
  // An offscreen (or overlay) planar surface; null with *hr set when the driver refuses it.
  IDirectDrawSurface* MakeYuv(int width, int height, DWORD fourcc, HRESULT* hr = nullptr, bool overlay = false);
  // Takes one surface out of the rig's care (for tests that release it themselves).
  void Forget(IDirectDrawSurface* surface);

 private:
  IDirectDraw* dd_ = nullptr;
  IDirectDrawSurface* primary_ = nullptr;
  std::vector<IDirectDrawSurface*> made_;
};

// Writes an I420 picture of the surface's size into it, in the surface's own layout.
HRESULT WriteI420(IDirectDrawSurface* surface, const std::vector<uint8_t>& i420);

}  // namespace testsupport
