// When a queued frame is due. Two methods: paced release (even latency) spreads video frames
// over the queued span by tick count; clock release (odd latency, or the local mode's 50)
// waits until the stream clock is a threshold past the frame's time.
#pragma once

#include <cstdint>

namespace release {

inline constexpr int kLocalModeLatency = 50;
inline constexpr int kFloodLength = 500;  // a render list this long releases everything

inline bool UsesClock(int latency) {
  return (latency & 1) != 0 || latency == kLocalModeLatency;
}

struct PacedVideo {
  uint32_t frameTime = 0;
  uint32_t lastReleasedVideo = 0;  // 0: no video released yet
  int32_t span = 0;                // ms between newest queued and last released video
  int latency = 0;
  uint32_t tickNow = 0;
  uint32_t lastReleaseTick = 0;
};

bool PacedVideoDue(const PacedVideo& p);

inline bool PacedAudioDue(int queuedAudio, int latency) {
  return queuedAudio > latency / 20;
}

// How far (ms) the stream clock must be past a frame's time.
int ClockThreshold(bool audio, int latency);

// sinceFrame: D(stream clock now, frame time).
bool ClockDue(int32_t sinceFrame, int threshold, int renderListLength, bool oneFramePerTick);

}  // namespace release
