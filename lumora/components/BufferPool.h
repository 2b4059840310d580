// Per-player pool of fixed-size buffers (2048 bytes, 256 made up front). It only grows: taking
// from an empty pool makes one more; destroying it frees every buffer it ever made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/MediaBuffer.h"

class BufferPool {
 public:
  static constexpr uint32_t kBufferSize = 2048;
  static constexpr int kInitialBuffers = 256;

  explicit BufferPool(int initial = kInitialBuffers, uint32_t bufferSize = kBufferSize);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  MediaBuffer* Take();                 // null only when memory runs out
  void GiveBack(MediaBuffer* buffer);  // a buffer of this pool; others and free ones are ignored
  bool Owns(const MediaBuffer* buffer) const;
  size_t FreeCount() const;
  size_t MadeCount() const;
  uint32_t BufferSize() const { return size_; }

 private:
  MediaBuffer* MakeBuffer();  // caller holds lock_

  uint32_t size_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<MediaBuffer>> made_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<MediaBuffer*> free_;
  std::unordered_map<const MediaBuffer*, bool> isFree_;  // every buffer made, and whether it is free
};

// Makes and frees buffers of any size for one producing component, counting those out.
class CountedAllocator {
 public:
  CountedAllocator() = default;
  ~CountedAllocator();
  CountedAllocator(const CountedAllocator&) = delete;
  CountedAllocator& operator=(const CountedAllocator&) = delete;
  MediaBuffer* Alloc(uint32_t size);  // capacity = size; null only when memory runs out
  // Null and buffers this allocator did not make are ignored. Buffers still out when the
  // allocator is destroyed are freed then.
  void Free(MediaBuffer* buffer);
  int Outstanding() const;

 private:
  mutable std::mutex lock_;
  std::unordered_set<MediaBuffer*> out_;
};
