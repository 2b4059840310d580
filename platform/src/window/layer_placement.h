// Where DirectDraw's pictures go among the top-level windows.
#pragma once

#include <cstdint>
#include <memory>

#include "video_layer.h"

namespace plat::win::detail {

// The shown top level that covers most of a screen rectangle (the newest on a tie); 0 for none.
uintptr_t TopLevelUnder(const RECT& screenRect, RECT* clientOnScreen);
// Puts the layer on that top level and takes its source off every other one.
void PutWindowLayer(uintptr_t topLevel, VideoLayer layer);
// Takes a released surface's pictures off every top level.
void ForgetSource(uint64_t source);
// Shows an overlay plane over dest (top-level coordinates), or takes it off.
bool AttachOverlay(uintptr_t topLevel, const std::shared_ptr<OverlayPlane>& plane, const RECT& dest);
void DetachOverlay(uintptr_t topLevel, const std::shared_ptr<OverlayPlane>& plane);

}  // namespace plat::win::detail
