/*
 * Edits the video layers and the overlay of top-level windows, which the presenting side later
 * reads through ShownLayers. Each change is made under the window's own mutex, and MarkDirty
 * follows once that mutex is released. PutWindowLayer clears a source from the other windows
 * before adding it to its target.
 */
#include "layer_placement.h"

#include "backend.h"
#include "rects.h"
#include "window_tree.h"

namespace plat::win::detail {

uintptr_t TopLevelUnder(const RECT& screenRect, RECT* clientOnScreen) {
  uintptr_t best = 0;
  long long bestArea = 0;
  for (const TopLevelInfo& info : WindowTree::Get().TopLevels()) {
    if (!info.visible) continue;
    const long long area = Area(Intersect(info.screen, screenRect));
    // Requiring a positive area matters because bestArea starts at 0: with >= alone, a window that
    // misses the rectangle would win. clientOnScreen stays untouched when nothing matches.
    if (area > 0 && area >= bestArea) {  // ids grow, so a tie goes to the newer window
      best = info.id;
      bestArea = area;
      if (clientOnScreen) *clientOnScreen = info.screen;
    }
  }
  return best;
}

void PutWindowLayer(uintptr_t topLevel, VideoLayer layer) {
  for (const TopLevelInfo& info : WindowTree::Get().TopLevels()) {
    // The other windows lose the source even if the target turns out not to exist.
    if (info.id == topLevel) continue;
    bool removed = false;
    {
      std::lock_guard<std::mutex> g(info.top->mutex);
      removed = RemoveLayersOf(&info.top->layers, layer.source);
    }
    if (removed) MarkDirty(info.id);
  }
  auto top = WindowTree::Get().TopOf(topLevel);
  if (!top) return;
  {
    std::lock_guard<std::mutex> g(top->mutex);
    PutLayer(&top->layers, std::move(layer));
  }
  MarkDirty(topLevel);
}

void ForgetSource(uint64_t source) {
  for (const TopLevelInfo& info : WindowTree::Get().TopLevels()) {
    bool removed = false;
    {
      std::lock_guard<std::mutex> g(info.top->mutex);
      removed = RemoveLayersOf(&info.top->layers, source);
    }
    if (removed) MarkDirty(info.id);
  }
}

bool AttachOverlay(uintptr_t topLevel, const std::shared_ptr<OverlayPlane>& plane, const RECT& dest) {
  auto top = WindowTree::Get().TopOf(topLevel);
  if (!top) return false;
  {
    std::lock_guard<std::mutex> g(top->mutex);
    top->overlay = OverlayAttachment{plane, dest};
  }
  MarkDirty(topLevel);
  return true;
}

void DetachOverlay(uintptr_t topLevel, const std::shared_ptr<OverlayPlane>& plane) {
  auto top = WindowTree::Get().TopOf(topLevel);
  if (!top) return;
  {
    std::lock_guard<std::mutex> g(top->mutex);
    // Compares planes so that a late detach of a replaced plane leaves its successor in place.
    if (!top->overlay || top->overlay->plane != plane) return;
    top->overlay.reset();
  }
  MarkDirty(topLevel);
}

}  // namespace plat::win::detail
