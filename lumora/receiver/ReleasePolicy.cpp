/*
 * Answers whether a queued frame may go out, from the values passed in alone: no state is kept
 * between calls.
 */
#include "receiver/ReleasePolicy.h"

#include <algorithm>
#include <cstdlib>

#include "receiver/TimeWord.h"

namespace release {

namespace {

constexpr int32_t kMaxGap = 1000;
constexpr int32_t kDefaultSpan = 500;
constexpr int kMinPacedLatency = 500;
constexpr int kAudioLead = 500;
constexpr int kMinAudioLatency = 300;

}  // namespace

// With latency 1000, span 500 and a frame 40 ms after the last one, the ratio is 2.0 and the frame
// is due once 80 ms have passed since that release.
bool PacedVideoDue(const PacedVideo& p) {
  int32_t gap = 0;
  if (p.lastReleasedVideo != 0) gap = std::min(timeword::Diff(p.frameTime, p.lastReleasedVideo), kMaxGap);
  const int32_t span = p.span > 0 ? p.span : kDefaultSpan;
  const double ratio = static_cast<double>(std::max(p.latency, kMinPacedLatency)) / span;
  // The tick wraps every ~49.7 days: the signed 32-bit difference stays right across it.
  const int64_t elapsed =
      std::llabs(static_cast<int64_t>(static_cast<int32_t>(p.tickNow - p.lastReleaseTick)));
  return ratio * gap <= static_cast<double>(elapsed);
}

// Audio goes out ahead of video: latency 801 gives it 301, 301 to 500 give 0, and anything under
// 300 gives 300.
int ClockThreshold(bool audio, int latency) {
  if (!audio) return latency;
  if (latency < kMinAudioLatency) return kMinAudioLatency;
  return std::max(latency - kAudioLead, 0);
}

bool ClockDue(int32_t sinceFrame, int threshold, int renderListLength, bool oneFramePerTick) {
  return sinceFrame >= threshold || renderListLength >= kFloodLength || oneFramePerTick || threshold == 1;
}

}  // namespace release
