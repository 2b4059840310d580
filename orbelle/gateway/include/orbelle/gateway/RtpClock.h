// RTP timestamps of one stream from its frame times in milliseconds of the day. The day starts
// again at midnight; the timestamps run on, so a player never sees the stream's clock jump back.
#pragma once

#include <cstdint>

namespace orbelle {

class RtpClock {
 public:
  static constexpr uint32_t kAacFrameSamples = 1024;

  // The frame time at the stream's clock rate: 90000 for video, 8000 for AMR and A-law.
  uint32_t AtRate(uint32_t msOfDay, uint32_t hz);
  // AAC at its sampling rate. Frame times have whole milliseconds, AAC frames do not: each frame
  // advances the clock by whole frames of 1024 samples (more than one when frames were lost), so
  // the timestamps stay exact at any rate and never drift from the samples.
  uint32_t AacFrame(uint32_t msOfDay, uint32_t hz);

 private:
  // Milliseconds since the first frame's midnight.
  uint64_t ContinuousMillis(uint32_t msOfDay);

  bool m_started = false;
  uint32_t m_lastMsOfDay = 0;
  uint64_t m_dayStartMs = 0;
  bool m_aacStarted = false;
  uint64_t m_aacLastMs = 0;
  uint32_t m_aacTimestamp = 0;
};

}  // namespace orbelle
