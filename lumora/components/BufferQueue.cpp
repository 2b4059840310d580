/*
 * Passes buffer pointers from producer to consumer in first-in, first-out order. The read and
 * write positions are equal both when the ring is empty and when it is full, so two flags tell
 * these apart. The queue frees no buffer, and a refused one stays with the caller.
 */
#include "components/BufferQueue.h"

#include "components/ResultCodes.h"
#include "platform/os.h"

BufferQueue::BufferQueue() = default;

int BufferQueue::Put(MediaBuffer* buffer) {
  // Null would read back as "empty" on the other side.
  if (buffer == nullptr) return kMediaBadParameter;
  std::function<void(int)> sleepForTest;
  int count = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_full) return kMediaQueueFull;
    m_slots[m_write] = buffer;
    m_write = (m_write + 1) % kSlots;
    ++m_count;
    m_empty = false;
    if (m_write == m_read) m_full = true;
    count = m_count;
    // Copied under the lock because SetSleepForTest may replace it meanwhile. A count of 400
    // passes without a pause; 401 brings one.
    if (count > kBackPressureAbove) sleepForTest = m_sleepForTest;
  }
  // The pause happens outside the lock so the consumer can drain meanwhile.
  if (count > kBackPressureAbove) {
    if (sleepForTest) {
      sleepForTest(kBackPressureMs);
    } else {
      plat::SleepMsec(kBackPressureMs);
    }
  }
  return kMediaOk;
}

MediaBuffer* BufferQueue::Get() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_empty) return nullptr;
  MediaBuffer* buffer = m_slots[m_read];
  m_slots[m_read] = nullptr;
  m_read = (m_read + 1) % kSlots;
  if (m_read == m_write) m_empty = true;
  --m_count;
  // Taking an entry has just opened a slot, whatever the count was.
  m_full = false;
  return buffer;
}

int BufferQueue::Count() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_count;
}

bool BufferQueue::Empty() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_empty;
}

void BufferQueue::SetSleepForTest(std::function<void(int ms)> sleep) {
  std::lock_guard<std::mutex> g(m_lock);
  m_sleepForTest = std::move(sleep);
}
