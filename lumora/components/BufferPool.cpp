/*
 * Hands out media buffers in two ways. The pool keeps what it makes until its own destruction and
 * moves buffers between the free list and their users, with a map that tells on return whether a
 * pointer is known and in use. The allocator creates a buffer per request and deletes it on
 * return, tracking those still out. Both guard their bookkeeping with a lock of their own.
 */
#include "components/BufferPool.h"

#include <new>

namespace {

// A buffer handed out again starts clean; only its data block is kept.
void ClearRecord(MediaBuffer* buffer) {
  buffer->length = 0;
  buffer->reserved = 0;
  buffer->timeWord = 0;
  buffer->dateWord = 0;
  buffer->sequenceWord = 0;
  buffer->refCount = 0;
}

}  // namespace

BufferPool::BufferPool(int initial, uint32_t bufferSize) : size_(bufferSize) {
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < initial; ++i) {
    MediaBuffer* buffer = MakeBuffer();
    // Running short here is no error: the pool starts smaller and Take tries to make more on
    // demand.
    if (buffer == nullptr) break;
    free_.push_back(buffer);
    isFree_[buffer] = true;
  }
}

BufferPool::~BufferPool() = default;

MediaBuffer* BufferPool::MakeBuffer() {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_ == 0 ? 1 : size_]);
  std::unique_ptr<MediaBuffer> buffer(new (std::nothrow) MediaBuffer);
  if (!block || !buffer) return nullptr;
  // The raw pointer stays valid after the moves below, since moving a unique_ptr does not move the
  // block it owns.
  buffer->data = block.get();
  buffer->capacity = size_;
  made_.push_back(std::move(buffer));
  blocks_.push_back(std::move(block));
  isFree_[made_.back().get()] = false;
  return made_.back().get();
}

MediaBuffer* BufferPool::Take() {
  std::lock_guard<std::mutex> g(lock_);
  MediaBuffer* buffer = nullptr;
  if (free_.empty()) {
    buffer = MakeBuffer();
    if (buffer == nullptr) return nullptr;
  } else {
    buffer = free_.back();
    free_.pop_back();
  }
  isFree_[buffer] = false;
  ClearRecord(buffer);
  return buffer;
}

void BufferPool::GiveBack(MediaBuffer* buffer) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = isFree_.find(buffer);
  // A foreign buffer, or one given back twice, must not reach the free list.
  if (it == isFree_.end() || it->second) return;
  it->second = true;
  free_.push_back(buffer);
}

bool BufferPool::Owns(const MediaBuffer* buffer) const {
  std::lock_guard<std::mutex> g(lock_);
  return isFree_.count(buffer) != 0;
}

size_t BufferPool::FreeCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return free_.size();
}

size_t BufferPool::MadeCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return made_.size();
}

CountedAllocator::~CountedAllocator() {
  // No lock is taken, so no other thread may still be using the allocator.
  for (MediaBuffer* buffer : out_) {
    delete[] buffer->data;
    delete buffer;
  }
}

MediaBuffer* CountedAllocator::Alloc(uint32_t size) {
  auto* buffer = new (std::nothrow) MediaBuffer;
  if (buffer == nullptr) return nullptr;
  buffer->data = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (buffer->data == nullptr) {
    delete buffer;
    return nullptr;
  }
  buffer->capacity = size;
  std::lock_guard<std::mutex> g(lock_);
  out_.insert(buffer);
  return buffer;
}

void CountedAllocator::Free(MediaBuffer* buffer) {
  if (buffer == nullptr) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Only the pointer's value is looked up, so a buffer not in the set is turned away before it
    // is dereferenced. Erasing under the lock lets just one of two racing calls go on to delete.
    if (out_.erase(buffer) == 0) return;
  }
  delete[] buffer->data;
  delete buffer;
}

int CountedAllocator::Outstanding() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(out_.size());
}
