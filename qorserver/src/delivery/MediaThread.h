// The media thread: reads UDP keep-alives, stops UDP streams whose keep-alives stopped, joins
// stopped camera threads and sends what the TCP media links could not take at once.
#pragma once

#include "delivery/MediaLinks.h"
#include "delivery/StreamTable.h"
#include "server/StopSignal.h"

namespace qorsim {

// Runs until stop fires.
void RunMediaThread(StreamTable& streams, MediaLinks& links, int udpFd, const StopSignal& stop);

}  // namespace qorsim
