// The packed frame time carried by media units, frames and buffers, and the arithmetic the
// receiver does on it. Only minutes, seconds and milliseconds take part: stream time is
// measured within the hour.
#pragma once

#include <cstdint>

namespace timeword {

inline constexpr uint32_t kAudioFlag = 0x80000000u;
inline constexpr int32_t kHourMs = 3600000;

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

// Milliseconds of a latency class 1..7; 0 for class 0 ("keep the current latency").
int LatencyOfClass(uint32_t latencyClass);

// minutes << 24 | seconds << 16 | milliseconds.
uint32_t Pack(uint32_t minutes, uint32_t seconds, uint32_t millis);

// D(a, b) in ms, field by field with borrows. With hourWrap a minute value 0 against 59
// counts as 60, so a time just past the hour compares as later.
int32_t Diff(uint32_t a, uint32_t b, bool hourWrap = true);

// The time word of the local wall clock now.
uint32_t LocalNow();

// Local time word plus an offset in ms, wrapped into one hour and repacked.
uint32_t AddOffset(uint32_t localWord, int32_t offsetMs);

}  // namespace timeword
