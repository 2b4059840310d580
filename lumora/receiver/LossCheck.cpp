#include "receiver/LossCheck.h"

#include "log/PlayerLog.h"

namespace {

bool StartsSequence(const uint8_t* data, uint32_t size) {
  for (uint32_t i : {3u, 4u}) {
    if (i < size && (data[i] == 0x67 || data[i] == 0x40)) return true;
  }
  return false;
}

}  // namespace

void LossCheck::OnVideoFrame(uint32_t sequence, const uint8_t* data, uint32_t size, uint32_t length) {
  const int64_t seq = sequence;
  if (expected_ >= 0 && seq > expected_) {
    PlayerLogWrite(0, "Lost frame sequence = %d", static_cast<int>(expected_));
    if (seq - expected_ >= 2) {
      PlayerLogWrite(0, "Lost a large frame sequence = %d", static_cast<int>(expected_));
      waitingForKey_ = true;
    }
  }
  if (data != nullptr && StartsSequence(data, size)) waitingForKey_ = false;
  int64_t packets = (static_cast<int64_t>(length) + kPiecePayload - 1) / kPiecePayload;
  if (packets < 1) packets = 1;
  expected_ = seq + packets;
}
