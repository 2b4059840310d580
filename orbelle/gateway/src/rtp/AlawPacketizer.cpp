// G.711 A-law: samples go out as they come. One byte is one sample at 8 kHz, so a frame too
// large for one packet continues in the next with the timestamp advanced by the bytes sent.
#include "orbelle/gateway/RtpPacketizer.h"

namespace orbelle {

void RtpPacketizer::PushAlawFrame(const uint8_t* frame, size_t length, uint32_t timestamp) {
  if (length == 0) return;
  if (length <= kMaxAlawFrame) {
    BeginPacket();
    AppendPayload(frame, length);
    SendPacket(false, timestamp);
    return;
  }
  for (size_t offset = 0; offset < length;) {
    const size_t piece = length - offset < kMaxPayload ? length - offset : kMaxPayload;
    BeginPacket();
    AppendPayload(frame + offset, piece);
    SendPacket(false, timestamp + static_cast<uint32_t>(offset));
    offset += piece;
  }
}

}  // namespace orbelle
