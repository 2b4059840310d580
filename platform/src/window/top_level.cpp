/*
 * Holds a window's framebuffer and works out what is shown over it. ShownLayers merges the
 * window's own layers with those of an attached overlay plane, and both presenting and snapshots
 * start from its result. NotePresent turns that list into per-source counts, which
 * PicturesPresentedIn sums by area. The TopLevel methods expect the caller to hold the window's
 * mutex, whereas ComposeSnapshot takes it itself. ShownLayers locks the plane's mutex inside the
 * window's, so code needing both must take them in that order.
 */
#include "top_level.h"

#include <algorithm>

#include "rects.h"

namespace plat::win::detail {

void TopLevel::Resize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == width && h == height) return;
  std::vector<uint32_t> fresh(static_cast<size_t>(w) * h, 0);
  const int keepW = std::min(w, width);
  const int keepH = std::min(h, height);
  // Copied row by row because the row length changes: going from 4x2 to 3x3 keeps three pixels of
  // each of two rows and leaves the third row black.
  for (int y = 0; y < keepH; ++y) {
    std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y) * width, keepW,
                fresh.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  pixels.swap(fresh);
  width = w;
  height = h;
  pixelsChanged = true;
}

namespace {

// Scales a rectangle of the overlay's coordinates into the window's.
RECT PlaneToWindow(const RECT& r, const OverlayPlane& plane, const RECT& dest) {
  // Maps edges, not sizes, so rectangles that touch still touch after rounding. With a 640-wide
  // plane on a dest at left 100, width 320, x = 320 lands on 260. The plane's size must not be 0.
  auto mapX = [&](int x) {
    return dest.left + static_cast<int>(static_cast<long long>(x) * Width(dest) / plane.width);
  };
  auto mapY = [&](int y) {
    return dest.top + static_cast<int>(static_cast<long long>(y) * Height(dest) / plane.height);
  };
  return MakeRect(mapX(r.left), mapY(r.top), mapX(r.right), mapY(r.bottom));
}

}  // namespace

std::vector<VideoLayer> TopLevel::ShownLayers() const {
  std::vector<VideoLayer> shown = layers;
  if (overlay && overlay->plane->width > 0 && overlay->plane->height > 0) {
    OverlayPlane& plane = *overlay->plane;
    std::lock_guard<std::mutex> g(plane.mutex);
    for (const VideoLayer& layer : plane.layers) {
      VideoLayer moved = layer;
      moved.dest = PlaneToWindow(layer.dest, plane, overlay->dest);
      moved.clip = Intersect(PlaneToWindow(layer.clip, plane, overlay->dest), overlay->dest);
      // Added after the window's own layers, so the overlay is drawn on top of them.
      shown.push_back(std::move(moved));
    }
  }
  return shown;
}

void TopLevel::NotePresent(const std::vector<VideoLayer>& shownLayers) {
  // Numbers this present; sources not stamped with it below were absent from the list.
  const uint64_t present = ++presents;
  for (const VideoLayer& layer : shownLayers) {
    PresentedSource& p = presented[layer.source];
    p.shown = Intersect(layer.dest, layer.clip);
    // Drawing the same picture again doesn't count, nor does one that is entirely clipped away.
    if (p.last != layer.picture && !IsEmpty(p.shown)) ++p.pictures;
    p.last = layer.picture;
    p.lastPresent = present;
  }
  // A source that left shows nothing now; its next picture counts again.
  for (auto& [source, p] : presented)
    if (p.lastPresent != present) p.last.reset();
}

uint64_t TopLevel::PicturesPresentedIn(const RECT& area) const {
  uint64_t pictures = 0;
  for (const auto& [source, p] : presented) {
    // A source belongs to the area that holds its centre. Right and bottom are excluded, so of two
    // adjoining areas only one counts it.
    const int x = (p.shown.left + p.shown.right) / 2;
    const int y = (p.shown.top + p.shown.bottom) / 2;
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) pictures += p.pictures;
  }
  return pictures;
}

namespace {

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// BT.601 studio range, 16.16 fixed point.
uint32_t YuvToRgb(int y, int u, int v) {
  // The added 32768 is one half in 16.16 and rounds to nearest. With u = v = 128, y = 16 gives 0
  // and y = 235 gives 255; y = 255 would give 278, hence the clamp.
  const int c = (y - 16) * 76309;
  const int d = u - 128;
  const int e = v - 128;
  const int r = (c + 104597 * e + 32768) >> 16;
  const int g = (c - 25675 * d - 53279 * e + 32768) >> 16;
  const int b = (c + 132201 * d + 32768) >> 16;
  return (static_cast<uint32_t>(Clamp(r)) << 16) | (static_cast<uint32_t>(Clamp(g)) << 8) | Clamp(b);
}

}  // namespace

void DrawLayer(const VideoLayer& layer, int width, int height, uint32_t* pixels) {
  const YuvPicture& pic = *layer.picture;
  const int destW = Width(layer.dest);
  const int destH = Height(layer.dest);
  if (destW <= 0 || destH <= 0 || pic.width <= 0 || pic.height <= 0) return;
  // Clipping to the window keeps the writes inside pixels, and clipping to dest keeps the sample
  // positions inside the picture.
  const RECT area = Intersect(Intersect(layer.dest, layer.clip), MakeRect(0, 0, width, height));
  for (int y = area.top; y < area.bottom; ++y) {
    // Measured from dest's own top, not the clipped area's, so clipping doesn't shift the picture.
    // With 240 rows shown on 480, offset 479 samples row 239.
    const int sy = static_cast<int>(static_cast<long long>(y - layer.dest.top) * pic.height / destH);
    const uint8_t* yRow = pic.Y() + static_cast<size_t>(sy) * pic.width;
    const uint8_t* uRow = pic.U() + static_cast<size_t>(sy / 2) * (pic.width / 2);
    const uint8_t* vRow = pic.V() + static_cast<size_t>(sy / 2) * (pic.width / 2);
    uint32_t* out = pixels + static_cast<size_t>(y) * width;
    for (int x = area.left; x < area.right; ++x) {
      const int sx = static_cast<int>(static_cast<long long>(x - layer.dest.left) * pic.width / destW);
      out[x] = YuvToRgb(yRow[sx], uRow[sx / 2], vRow[sx / 2]);
    }
  }
}

Snapshot ComposeSnapshot(TopLevel& top) {
  Snapshot shot;
  std::vector<VideoLayer> layers;
  {
    std::lock_guard<std::mutex> g(top.mutex);
    shot.width = top.width;
    shot.height = top.height;
    shot.pixels = top.pixels;
    layers = top.ShownLayers();
  }
  // Converts outside the lock; the copied layers share ownership of their pictures, which
  // therefore stay alive. Neither the dirty flag nor the present counts change.
  for (const VideoLayer& layer : layers) DrawLayer(layer, shot.width, shot.height, shot.pixels.data());
  return shot;
}

}  // namespace plat::win::detail
