/*
 * Arithmetic on packed time words that repeats every hour, since no hour is carried. Pack builds
 * the word from minutes, seconds and milliseconds, LocalNow fills it from the wall clock, and
 * AddOffset unpacks, shifts and repacks it. No state is kept between calls.
 */
#include "receiver/TimeWord.h"

#include <ctime>

namespace timeword {

// The mask keeps the index inside the table: class 9 reads entry 1, 30 ms.
int LatencyOfClass(uint32_t latencyClass) {
  static constexpr int kLatency[8] = {0, 30, 300, 1000, 3000, 5000, 8000, 15000};
  return kLatency[latencyClass & 7u];
}

uint32_t Pack(uint32_t minutes, uint32_t seconds, uint32_t millis) {
  return (minutes & 0x3Fu) << 24 | (seconds & 0x3Fu) << 16 | (millis & 0x3FFu);
}

int32_t Diff(uint32_t a, uint32_t b, bool hourWrap) {
  int32_t ms = static_cast<int32_t>(Millis(a)) - static_cast<int32_t>(Millis(b));
  int32_t borrow = 0;
  if (ms < 0) {
    ms += 1000;
    borrow = 1;
  }
  int32_t sec = static_cast<int32_t>(Seconds(a)) - static_cast<int32_t>(Seconds(b)) - borrow;
  borrow = 0;
  if (sec < 0) {
    sec += 60;
    borrow = 1;
  }
  int32_t minA = static_cast<int32_t>(Minutes(a));
  int32_t minB = static_cast<int32_t>(Minutes(b));
  // 0:00.010 against 59:59.990: both borrows are taken, minute 0 becomes 60, and 60 - 59 - 1
  // leaves 20 ms.
  if (hourWrap) {
    if (minA == 0 && minB == 59)
      minA = 60;
    else if (minA == 59 && minB == 0)
      minB = 60;
  }
  return (minA - minB - borrow) * 60000 + sec * 1000 + ms;
}

uint32_t LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return Pack(static_cast<uint32_t>(local.tm_min), static_cast<uint32_t>(local.tm_sec),
              static_cast<uint32_t>(ts.tv_nsec / 1000000));
}

uint32_t AddOffset(uint32_t localWord, int32_t offsetMs) {
  int64_t ms = static_cast<int64_t>(Minutes(localWord)) * 60000 + Seconds(localWord) * 1000 +
               Millis(localWord) + offsetMs;
  ms %= kHourMs;
  // The remainder keeps the sign of a negative sum, so 0:00.000 with offset -1 becomes 59:59.999.
  if (ms < 0) ms += kHourMs;
  const auto within = static_cast<uint32_t>(ms);
  return Pack(within / 60000, (within % 60000) / 1000, within % 1000);
}

}  // namespace timeword
