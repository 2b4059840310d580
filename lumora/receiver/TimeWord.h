// The arithmetic the receiver does on the packed frame time (its accessors are public). Only
// minutes, seconds and milliseconds take part: stream time is measured within the hour.
#pragma once

#include <cstdint>

#include "lumora/TimeWord.h"

namespace timeword {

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
