// The receiver's stream clock: local wall-clock time plus an offset learnt from the stream.
// A drifting stream moves the offset in small steps instead of jumping. Not locked: the
// receiver holds its clock lock around every call.
#pragma once

#include <cstdint>

class StreamClock {
 public:
  static constexpr int kCorrectionSteps = 10;
  static constexpr int kResyncPending = 1000;  // re-sync counter value that allows re-learning
  static constexpr int kResyncListLength = 500;

  // A unit with the marker bit: learn the offset anew from the next unit.
  void ClearOffset() { offset_ = 0; }

  // Whether the next unit's time is to be compared with the local clock (offset not learnt,
  // or a re-sync asked for while the render list is flooded).
  bool WantsSample(int renderListLength) const {
    return offset_ == 0 || (resyncCounter_ >= kResyncPending && renderListLength >= kResyncListLength);
  }

  // Learns or checks the offset from one unit's time word against the local time word.
  // Returns true when a correction was scheduled; *correction then holds its size in ms.
  bool Observe(uint32_t unitTime, uint32_t localWord, int latency, int renderListLength, int32_t* correction);

  // One correction step (every 25th tick).
  void Step();

  // Stream time now as a time word.
  uint32_t Now(uint32_t localWord) const;

  void RequestResync() { resyncCounter_ = kResyncPending; }

  int32_t Offset() const { return offset_; }
  int32_t PendingCorrection() const { return pending_; }
  int RemainingSteps() const { return steps_; }
  int ResyncCounter() const { return resyncCounter_; }

 private:
  int32_t offset_ = 0;  // 0: not learnt yet
  int resyncCounter_ = 0;
  int32_t pending_ = 0;
  int steps_ = 0;
};
