/*
 * Keeps layers in drawing order, one per source: PutLayer overwrites a known source in place, so
 * it keeps its depth, and RemoveLayersOf closes the gap without reordering the rest.
 */
#include "video_layer.h"

#include <algorithm>

namespace plat::win::detail {

void PutLayer(std::vector<VideoLayer>* layers, VideoLayer layer) {
  for (VideoLayer& old : *layers) {
    if (old.source == layer.source) {
      old = std::move(layer);
      return;
    }
  }
  layers->push_back(std::move(layer));
}

bool RemoveLayersOf(std::vector<VideoLayer>* layers, uint64_t source) {
  const auto gone = std::remove_if(layers->begin(), layers->end(),
                                   [source](const VideoLayer& l) { return l.source == source; });
  const bool found = gone != layers->end();
  layers->erase(gone, layers->end());
  return found;
}

}  // namespace plat::win::detail
