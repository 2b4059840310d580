// What a player hands its components: the event gate and the return path of input buffers.
#pragma once

#include "components/MediaComponent.h"

namespace gate {

// Maps a component's internal event to the client's event and passes it through the player's
// gate. Unknown numbers are refused with kMediaDuplicate.
int ComponentEvent(int internalEvent, void* data, void* player);
void ComponentBufferDone(MediaBuffer* buffer, void* player);

extern const ComponentCallbacks kComponentCallbacks;

}  // namespace gate
