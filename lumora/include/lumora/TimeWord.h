// The packed frame time and date that travel with every frame (MediaDataRecord::timeWord and
// dateWord), and the accessors clients read them with.
#pragma once

#include <cstdint>

namespace timeword {

inline constexpr uint32_t kAudioFlag = 0x80000000u;
inline constexpr int32_t kHourMs = 3600000;

// Time word: bits 0-9 milliseconds, 10-12 latency class, 13-15 resolution class, 16-21 seconds,
// 22-23 codec, 24-29 minutes, 31 audio.
inline uint32_t Millis(uint32_t t) {
  return t & 0x3FFu;
}
inline uint32_t LatencyClass(uint32_t t) {
  return (t >> 10) & 0x7u;
}
inline uint32_t ResolutionClass(uint32_t t) {
  return (t >> 13) & 0x7u;
}
inline uint32_t Seconds(uint32_t t) {
  return (t >> 16) & 0x3Fu;
}
inline uint32_t Codec(uint32_t t) {
  return (t >> 22) & 0x3u;
}
inline uint32_t Minutes(uint32_t t) {
  return (t >> 24) & 0x3Fu;
}
inline bool IsAudio(uint32_t t) {
  return (t & kAudioFlag) != 0;
}
inline uint32_t WithoutAudioFlag(uint32_t t) {
  return t & ~kAudioFlag;
}

// Date word: bits 0-5 hour, 6-11 day of month, 12-15 month - 1, 16 and up year - 1900.
inline uint32_t Hour(uint32_t d) {
  return d & 0x3Fu;
}
inline uint32_t Day(uint32_t d) {
  return (d >> 6) & 0x3Fu;
}
inline uint32_t Month(uint32_t d) {
  return ((d >> 12) & 0xFu) + 1;
}
inline uint32_t Year(uint32_t d) {
  return (d >> 16) + 1900;
}

// Milliseconds of the day of a frame.
inline uint32_t MillisOfDay(uint32_t t, uint32_t d) {
  return Millis(t) + Seconds(t) * 1000 + Minutes(t) * 60000 + Hour(d) * uint32_t(kHourMs);
}

}  // namespace timeword
