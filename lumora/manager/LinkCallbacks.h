// The camera manager's functions registered with the server link; they run on its task thread.
#pragma once

#include <cstdint>

#include "vennet/VennetTypes.h"

struct CameraLinkCallbacks {
  // A command reply nobody waits for: raised to the client as MP_EVENT_ACK.
  static void Ack(int32_t channelWord, uint8_t* text, int32_t length);
  // Server-link events translated into engine events.
  static void Event(int32_t id, NET_ENG_EVENT event, void* data);
};
