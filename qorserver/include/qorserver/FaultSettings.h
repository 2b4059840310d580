// Faults a stream's packets can meet on their way out, per channel, in the configuration and at
// run time.
#pragma once

#include <cstdint>

namespace qorsim {

struct FaultSettings {
  double lossPercent = 0;       // 0..100: each packet lost with this probability
  int burstLength = 0;          // 0..1000 packets lost in a row when a burst starts
  double burstPercent = 0;      // 0..100: chance per packet that a burst starts (needs burstLength)
  double frameLossPercent = 0;  // 0..100: whole video frames lost (their XOR parity piece too)
  double pieceLossPercent = 0;  // 0..100: a frame of several pieces loses one of them (not its XOR piece)
  double reorderPercent = 0;    // 0..100: share of packets held back ...
  int reorderWindowMs = 0;      // 0..5000 ... by up to this long, so later packets overtake them
  double duplicatePercent = 0;  // 0..100: a packet is sent twice
  int delayMs = 0;              // 0..10000 fixed extra delay of every packet
  int jitterMs = 0;             // 0..5000 random extra delay, order kept (no overtaking)
  uint32_t seed = 1;            // random source (deterministic runs)
};

}  // namespace qorsim
