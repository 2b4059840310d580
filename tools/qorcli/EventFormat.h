// Names and data text of the server link's events.
#pragma once

#include <string>

#include "vennet/VennetTypes.h"

namespace qorcli {

// "ALARM", "CAMJOIN", ...; "EVENT_<n>" for a kind without a name.
std::string EventName(NET_ENG_EVENT event);
// The event's data as text: the value for alarm, motion and video start, the text for camera
// join/exit and serial data, the notice's parameters for station and video-plan events, empty
// for events without data. data may be null.
std::string EventDataText(NET_ENG_EVENT event, const void* data);

}  // namespace qorcli
