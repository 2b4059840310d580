// Handles for objects shared between threads: small integers, never reused, so a stale or
// made-up handle finds nothing instead of freed memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace plat::win::detail {

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t first) : m_next(first) {}

  uintptr_t Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> g(m_mutex);
    const uintptr_t id = m_next++;
    m_objects.emplace(id, std::move(object));
    return id;
  }

  std::shared_ptr<T> Find(uintptr_t id) const {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_objects.find(id);
    return it == m_objects.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> Remove(uintptr_t id) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_objects.find(id);
    if (it == m_objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    m_objects.erase(it);
    return object;
  }

 private:
  mutable std::mutex m_mutex;
  uintptr_t m_next;
  std::map<uintptr_t, std::shared_ptr<T>> m_objects;
};

}  // namespace plat::win::detail
