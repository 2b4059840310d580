/*
 * Keeps the handle tables for objects and contexts, and turns a context into the pixel memory it
 * reaches. Drawing code passes a callback to ForEachCanvas, which runs it on a window's top level,
 * on the desktop plus the visible top levels, or on the selected bitmap. ReadArea goes the other
 * way and copies pixels out of one canvas. Pixel memory is touched under its owner's lock, and a
 * canvas only borrows that memory, so it must not outlive the lock.
 */
#include "gdi_state.h"

#include <algorithm>

#include "backend.h"
#include "handle_table.h"
#include "rects.h"
#include "screen.h"
#include "window_tree.h"

namespace plat::win::detail {

namespace {

HandleTable<GdiObject>& Objects() {
  static HandleTable<GdiObject> table(0x200000);
  return table;
}

HandleTable<DeviceContext>& Contexts() {
  static HandleTable<DeviceContext> table(0x100000);
  return table;
}

Canvas CanvasOver(std::vector<uint32_t>& pixels, int width, int height) {
  Canvas c;
  c.top = reinterpret_cast<uint8_t*>(pixels.data());
  c.stride = static_cast<ptrdiff_t>(width) * 4;
  c.width = width;
  c.height = height;
  c.clip = MakeRect(0, 0, width, height);
  return c;
}

void DrawOnWindow(uintptr_t window, const std::function<void(const Canvas&)>& draw) {
  Placement place;
  // A window that cannot be located or has no visible part is skipped, and is not marked dirty
  // either.
  if (!WindowTree::Get().Locate(window, &place) || IsEmpty(place.clip)) return;
  {
    std::lock_guard<std::mutex> g(place.top->mutex);
    Canvas c = CanvasOver(place.top->pixels, place.top->width, place.top->height);
    // Narrows the canvas from the whole top level to the part this window may draw on; the origin
    // then shifts the window's own coordinates into it.
    c.clip = Intersect(c.clip, place.clip);
    c.origin = place.origin;
    draw(c);
    place.top->pixelsChanged = true;
  }
  // Called once the block above has released the pixel lock.
  MarkDirty(place.top->id);
}

// The desktop and every shown top level under the screen coordinates.
void DrawOnScreen(const std::function<void(const Canvas&)>& draw) {
  Desktop& desktop = TheDesktop();
  {
    std::lock_guard<std::mutex> g(desktop.mutex);
    draw(CanvasOver(desktop.pixels, desktop.width, desktop.height));
  }
  // The locks are taken one after another and never two together, the desktop's being released
  // first.
  for (const TopLevelInfo& info : WindowTree::Get().TopLevels()) {
    if (!info.visible) continue;
    {
      std::lock_guard<std::mutex> g(info.top->mutex);
      Canvas c = CanvasOver(info.top->pixels, info.top->width, info.top->height);
      // Screen coordinates become window ones: for a window at (100, 50), screen point (110, 60)
      // lands on canvas pixel (10, 10).
      c.origin = POINT{-info.screen.left, -info.screen.top};
      draw(c);
      info.top->pixelsChanged = true;
    }
    MarkDirty(info.id);
  }
}

std::vector<uint32_t> ReadCanvas(const Canvas& c, const RECT& area) {
  std::vector<uint32_t> out(static_cast<size_t>(Area(area)), 0);
  // Bounded by the whole canvas rather than its clip. Whatever falls outside keeps the 0 from the
  // line above.
  const RECT inside = Intersect(Offset(area, c.origin.x, c.origin.y), MakeRect(0, 0, c.width, c.height));
  for (int y = inside.top; y < inside.bottom; ++y) {
    for (int x = inside.left; x < inside.right; ++x) {
      // Goes back from canvas to area coordinates. With origin (5, 5) and an area 8 wide at (10,
      // 20), canvas pixel (17, 26) is element 1 * 8 + 2 = 10.
      out[static_cast<size_t>(y - c.origin.y - area.top) * Width(area) + (x - c.origin.x - area.left)] = c.Get(x, y);
    }
  }
  return out;
}

// Returns a shared reference and drops the context's lock before the bitmap's is taken. The bitmap
// stays alive even if it is deselected or deleted meanwhile.
std::shared_ptr<Bitmap> SelectedBitmap(DeviceContext& dc) {
  std::lock_guard<std::mutex> g(dc.mutex);
  return dc.bitmap;
}

}  // namespace

RECT Canvas::Writable(const RECT& dcRect) const {
  return Intersect(Offset(dcRect, origin.x, origin.y), clip);
}

Canvas Bitmap::Whole() {
  Canvas c;
  c.bytesPerPixel = bytesPerPixel;
  c.width = width;
  c.height = height;
  c.stride = bottomUp ? -static_cast<ptrdiff_t>(rowBytes) : static_cast<ptrdiff_t>(rowBytes);
  // A bottom-up bitmap starts at its last stored row and steps backwards: with 4 rows of 16 bytes,
  // top is at offset 48 and the stride is -16. Drawing code can then treat both layouts as
  // top-down.
  c.top = storage.data() + (bottomUp && height > 0 ? (height - 1) * rowBytes : 0);
  c.clip = MakeRect(0, 0, width, height);
  return c;
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ object) {
  return Objects().Find(reinterpret_cast<uintptr_t>(object));
}

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  return reinterpret_cast<HGDIOBJ>(Objects().Add(std::move(object)));
}

std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ object) {
  return Objects().Remove(reinterpret_cast<uintptr_t>(object));
}

HDC AddDc(std::shared_ptr<DeviceContext> dc) {
  return reinterpret_cast<HDC>(Contexts().Add(std::move(dc)));
}

std::shared_ptr<DeviceContext> FindDc(HDC dc) {
  return Contexts().Find(reinterpret_cast<uintptr_t>(dc));
}

std::shared_ptr<DeviceContext> RemoveDc(HDC dc) {
  return Contexts().Remove(reinterpret_cast<uintptr_t>(dc));
}

// draw runs with the canvas's mutex held. The mutex is not recursive, so the callback must not
// read or draw through a context that reaches the same pixels.
void ForEachCanvas(DeviceContext& dc, const std::function<void(const Canvas&)>& draw) {
  switch (dc.kind) {
    case DeviceContext::Kind::kWindow:
      DrawOnWindow(dc.window, draw);
      return;
    case DeviceContext::Kind::kScreen:
      DrawOnScreen(draw);
      return;
    case DeviceContext::Kind::kMemory: {
      std::shared_ptr<Bitmap> bitmap = SelectedBitmap(dc);
      if (!bitmap) return;
      std::lock_guard<std::mutex> g(bitmap->mutex);
      draw(bitmap->Whole());
      return;
    }
  }
}

// A non-empty area always yields Width * Height pixels, even when the window or bitmap is gone, so
// callers can index the result without checking its size.
std::vector<uint32_t> ReadArea(DeviceContext& dc, const RECT& area) {
  if (IsEmpty(area)) return {};
  switch (dc.kind) {
    case DeviceContext::Kind::kWindow: {
      Placement place;
      if (!WindowTree::Get().Locate(dc.window, &place)) break;
      std::lock_guard<std::mutex> g(place.top->mutex);
      Canvas c = CanvasOver(place.top->pixels, place.top->width, place.top->height);
      c.origin = place.origin;
      return ReadCanvas(c, area);
    }
    case DeviceContext::Kind::kScreen: {
      Desktop& desktop = TheDesktop();
      std::lock_guard<std::mutex> g(desktop.mutex);
      // Screen reads see the desktop's own pixels only, not the top levels drawn over it.
      return ReadCanvas(CanvasOver(desktop.pixels, desktop.width, desktop.height), area);
    }
    case DeviceContext::Kind::kMemory: {
      std::shared_ptr<Bitmap> bitmap = SelectedBitmap(dc);
      if (!bitmap) break;
      std::lock_guard<std::mutex> g(bitmap->mutex);
      return ReadCanvas(bitmap->Whole(), area);
    }
  }
  return std::vector<uint32_t>(static_cast<size_t>(Area(area)), 0);
}

}  // namespace plat::win::detail
