// A component's input: a ring of 500 buffer pointers under one lock. Put refuses when full and,
// above 400 entries, makes the producer pause 10 ms after queuing (back-pressure).
#pragma once

#include <functional>
#include <mutex>

#include "components/MediaBuffer.h"

class BufferQueue {
 public:
  static constexpr int kSlots = 500;
  static constexpr int kBackPressureAbove = 400;
  static constexpr int kBackPressureMs = 10;

  BufferQueue();
  int Put(MediaBuffer* buffer);  // kMediaOk or kMediaQueueFull (kMediaBadParameter for null)
  MediaBuffer* Get();            // null when empty
  int Count() const;
  bool Empty() const;

  // Tests observe the back-pressure pause instead of waiting for it.
  void SetSleepForTest(std::function<void(int ms)> sleep);

 private:
  mutable std::mutex m_lock;  // guards the ring only
  MediaBuffer* m_slots[kSlots] = {};
  int m_read = 0;
  int m_write = 0;
  int m_count = 0;
  bool m_empty = true;
  bool m_full = false;
  std::function<void(int ms)> m_sleepForTest;
};
