// The reference count of a driver object: Release answers the count left and frees the object
// at 0, as COM objects do.
#pragma once

#include <atomic>

#include "platform/ddraw.h"

namespace plat::ddraw::detail {

template <typename Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Counted() override = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

}  // namespace plat::ddraw::detail
