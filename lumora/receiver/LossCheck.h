// Watches the sequence numbers of released video frames. A gap of one packet is only logged;
// a larger gap means a frame the decoder needs is gone, so frames are held back until a
// frame that starts a new sequence (H.264 SPS or H.265 VPS after its start code).
#pragma once

#include <cstdint>

class LossCheck {
 public:
  static constexpr uint32_t kPiecePayload = 1042;  // payload bytes of one piece packet
  static constexpr int64_t kSequenceMask = 0xFFFF;

  // A released video frame: sequence (16-bit), its data (size bytes readable) and length.
  void OnVideoFrame(uint32_t sequence, const uint8_t* data, uint32_t size, uint32_t length);

  bool WaitingForKey() const { return waitingForKey_; }
  int64_t Expected() const { return expected_; }

 private:
  int64_t expected_ = -1;  // 16-bit; -1: none yet
  bool waitingForKey_ = false;
};
