// A top-level window's picture: the framebuffer that GDI draws into and the video layers that
// DirectDraw puts over it. Any thread draws under the mutex; the UI thread presents.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "video_layer.h"

namespace plat::win::detail {

struct TopLevel {
  TopLevel(uintptr_t windowId, int w, int h) : id(windowId) { Resize(w, h); }

  const uintptr_t id;
  std::mutex mutex;  // guards everything below but `dirty`
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
  std::vector<VideoLayer> layers;
  std::optional<OverlayAttachment> overlay;
  std::atomic<bool> dirty{true};
  std::atomic<uint64_t> presents{0};  // times the picture went to the screen
  bool pixelsChanged = true;  // since the framebuffer last went to the screen; video alone leaves it
  // Per video source: where its pictures show and how many different ones were presented.
  struct PresentedSource {
    RECT shown;
    std::shared_ptr<const YuvPicture> last;  // identity of the picture last presented
    uint64_t pictures = 0;
    uint64_t lastPresent = 0;  // the present that last showed it
  };
  std::map<uint64_t, PresentedSource> presented;

  // Keeps the overlapping part of the old picture; new area is black. Caller holds the mutex.
  void Resize(int w, int h);
  // The layers as shown, overlay pictures moved into this window's coordinates, in drawing
  // order. Caller holds the mutex.
  std::vector<VideoLayer> ShownLayers() const;
  // Counts a present of these layers (ShownLayers as drawn). Caller holds the mutex.
  void NotePresent(const std::vector<VideoLayer>& shownLayers);
  // Different pictures presented whose layers show inside area. Caller holds the mutex.
  uint64_t PicturesPresentedIn(const RECT& area) const;
};

// The picture of a top level as the screen shows it: framebuffer with the layers converted and
// drawn over it on the CPU (BT.601 studio range, nearest sample).
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};
Snapshot ComposeSnapshot(TopLevel& top);
void DrawLayer(const VideoLayer& layer, int width, int height, uint32_t* pixels);

}  // namespace plat::win::detail
