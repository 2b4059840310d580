// The video frames whose fate is known: handed to the render list, or given up as lost. A unit
// of such a frame that comes later (a piece the other parity rebuilt too, a late or duplicated
// packet) opens a leftover node: it can add nothing, and must not count the frame as lost again.
// Looked up when a node opens, so it need only remember the last few seconds of frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class SettledFrames {
 public:
  // Frames remembered; older ones are forgotten first.
  static constexpr size_t kRemembered = 512;
  // A time word comes back after an hour: entries this old are ignored.
  static constexpr uint32_t kMemoryMs = 10 * 60 * 1000;

  // Both take the tick count of now.
  void Add(uint32_t timeWord, uint32_t nowTick);
  bool Contains(uint32_t timeWord, uint32_t nowTick) const;
  void Clear();

 private:
  struct Entry {
    uint32_t timeWord = 0;
    uint32_t tick = 0;
    bool used = false;
  };
  std::array<Entry, kRemembered> entries_{};
  size_t next_ = 0;
};
