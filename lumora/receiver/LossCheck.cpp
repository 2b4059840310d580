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
  const int64_t seq = sequence & kSequenceMask;
  if (expected_ >= 0) {
    // Sequence numbers wrap at 65536: a frame up to half the space ahead of the expected one
    // comes after it, one further on is older.
    const int ahead = static_cast<int16_t>(static_cast<uint16_t>(seq - expected_));
    if (ahead > 0) {
      PlayerLogWrite(0, "Lost frame sequence = %d", static_cast<int>(expected_));
      if (ahead >= 2) {
        PlayerLogWrite(0, "Lost a large frame sequence = %d", static_cast<int>(expected_));
        waitingForKey_ = true;
      }
    }
  }
  if (data != nullptr && StartsSequence(data, size)) waitingForKey_ = false;
  int64_t packets = (static_cast<int64_t>(length) + kPiecePayload - 1) / kPiecePayload;
  if (packets < 1) packets = 1;
  expected_ = (seq + packets) & kSequenceMask;
}
