/*
 * Keeps a ring in which a new entry replaces the oldest, and compares ages by unsigned
 * subtraction, which stays right when the tick count wraps.
 */
#include "receiver/SettledFrames.h"

void SettledFrames::Add(uint32_t timeWord, uint32_t nowTick) {
  entries_[next_] = Entry{timeWord, nowTick, true};
  next_ = (next_ + 1) % kRemembered;
}

bool SettledFrames::Contains(uint32_t timeWord, uint32_t nowTick) const {
  for (const Entry& e : entries_) {
    if (e.used && e.timeWord == timeWord && nowTick - e.tick < kMemoryMs) return true;
  }
  return false;
}

void SettledFrames::Clear() {
  entries_.fill(Entry{});
  next_ = 0;
}
