// The encoder formats a channel's settings ask for.
#pragma once

#include "media/AudioEncoder.h"
#include "media/EncodedFrame.h"
#include "qorserver/Simulator.h"

namespace qorsim {

VideoFormat VideoFormatOf(const ChannelConfig& channel);
AudioFormat AudioFormatOf(const ChannelConfig& channel);

}  // namespace qorsim
