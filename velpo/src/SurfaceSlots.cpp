/*
 * Keeps surfaces in a fixed table and finds them by window handle through hashed buckets of slot
 * numbers.
 */
#include "SurfaceSlots.h"

#include <cstdint>

namespace velpo {

void SurfaceSlots::Clear() {
  m_slots.fill(SurfaceSlot{});
  m_last = 0;
}

// With m_last 255 the search tries 255, then 0, 1 and on to 254 before giving up.
int SurfaceSlots::FindFree() const {
  int index = m_last;
  do {
    if (!m_slots[index].surface) return index;
    index = (index + 1) % kSlots;
  } while (index != m_last);
  return -1;
}

void SurfaceSlots::Fill(int index, const SurfaceSlot& slot) {
  m_slots[index] = slot;
  m_last = index;
}

size_t WindowIndex::Bucket(HWND window) {
  return reinterpret_cast<uintptr_t>(window) & 0xFF;
}

void WindowIndex::Clear() {
  for (auto& bucket : m_buckets) bucket.clear();
}

void WindowIndex::Add(HWND window, int slot) {
  m_buckets[Bucket(window)].push_front(slot);
}

// Handles sharing their low 8 bits share a bucket, so the slot's window decides.
int WindowIndex::Find(HWND window, const SurfaceSlots& slots) const {
  for (int slot : m_buckets[Bucket(window)]) {
    if (slots.All()[slot].window == window) return slot;
  }
  return -1;
}

void WindowIndex::Remove(HWND window, int slot) {
  m_buckets[Bucket(window)].remove(slot);
}

}  // namespace velpo
