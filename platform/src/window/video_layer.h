// Pictures that DirectDraw stretches into a window: kept as YUV and drawn over the framebuffer
// when the window is presented (by SDL as a YUV texture, or converted on the CPU for a
// screenshot).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window.h"

namespace plat::win::detail {

// One I420 picture: Y rows of width bytes, then the U and V planes at half size. Width and
// height are even.
struct YuvPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> planes;

  const uint8_t* Y() const { return planes.data(); }
  const uint8_t* U() const { return planes.data() + static_cast<size_t>(width) * height; }
  const uint8_t* V() const { return U() + static_cast<size_t>(width / 2) * (height / 2); }
};

struct VideoLayer {
  uint64_t source = 0;  // the surface it came from; a later picture of the same source replaces it
  RECT dest;            // where the picture is stretched to
  RECT clip;            // the part of dest that shows
  std::shared_ptr<const YuvPicture> picture;
};

// Replaces the layer of the same source, else puts the new one on top.
void PutLayer(std::vector<VideoLayer>* layers, VideoLayer layer);
// True when a layer of that source was there.
bool RemoveLayersOf(std::vector<VideoLayer>* layers, uint64_t source);

// What an overlay surface holds: pictures in its own coordinates.
struct OverlayPlane {
  explicit OverlayPlane(int w, int h) : width(w), height(h) {}
  std::mutex mutex;
  const int width;
  const int height;
  std::vector<VideoLayer> layers;
  uintptr_t shownOn = 0;  // the top level it is shown over, 0 while hidden
};

// An overlay shown over a top level: the plane stretched onto dest (top-level coordinates).
struct OverlayAttachment {
  std::shared_ptr<OverlayPlane> plane;
  RECT dest;
};

}  // namespace plat::win::detail
