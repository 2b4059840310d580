#include "receiver/StreamClock.h"

#include <cstdlib>

#include "receiver/TimeWord.h"

namespace {

// Corrections larger than this went across the hour and are brought back into it.
constexpr int32_t kAcrossTheHour = 3590000;
// Local mode feeds files at its own pace; its offset is never corrected.
constexpr int kLocalModeLatency = 50;

}  // namespace

bool StreamClock::Observe(uint32_t unitTime, uint32_t localWord, int latency, int renderListLength,
                          int32_t* correction) {
  if (!WantsSample(renderListLength)) return false;

  bool scheduled = false;
  const int32_t e = timeword::Diff(unitTime, localWord, false);
  if (offset_ != 0) {
    if (std::abs(offset_ - e) > 0.55 * latency && latency != kLocalModeLatency) {
      int32_t c = e - offset_;
      if (std::abs(c) > kAcrossTheHour) c += c > 0 ? -timeword::kHourMs : timeword::kHourMs;
      pending_ = c;
      steps_ = kCorrectionSteps;
      if (correction != nullptr) *correction = c;
      scheduled = true;
    }
  } else {
    offset_ = e;
  }
  resyncCounter_ = 0;
  return scheduled;
}

void StreamClock::Step() {
  if (steps_ <= 0) return;
  const int32_t part = pending_ / steps_;
  offset_ += part;
  pending_ -= part;
  --steps_;
}

uint32_t StreamClock::Now(uint32_t localWord) const {
  return timeword::AddOffset(localWord, offset_);
}
