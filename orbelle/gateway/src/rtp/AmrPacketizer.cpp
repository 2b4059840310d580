// AMR in the RFC 4867 octet-aligned form: CMR byte, one table-of-contents entry (the frame's own
// header with F and the padding bits cleared), then the speech bits.
#include <algorithm>

#include "orbelle/gateway/RtpPacketizer.h"

namespace orbelle {

namespace {

constexpr uint8_t kNoModeRequest = 0xF0;
constexpr uint8_t kTocFrameTypeAndQuality = 0x7C;

}  // namespace

void RtpPacketizer::PushAmrFrame(const uint8_t* frame, size_t length, uint32_t timestamp) {
  if (length == 0) return;
  SendHeldFrame();
  if (1 + length > kMaxPayload) {  // far beyond any AMR mode; would not fit one packet
    ++m_droppedFrames;
    return;
  }
  uint8_t* buffer = m_aggregation.data();
  buffer[0] = kNoModeRequest;
  buffer[1] = static_cast<uint8_t>(frame[0] & kTocFrameTypeAndQuality);
  std::copy(frame + 1, frame + length, buffer + 2);
  m_aggregationLength = 1 + length;
  m_aggregationUnits = 1;
  m_heldTimestamp = timestamp;
}

}  // namespace orbelle
