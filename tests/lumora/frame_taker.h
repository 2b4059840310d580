// The upstream side of a component under test: takes back, in order, the buffers the component
// hands back to its producer.
#pragma once

#include <mutex>
#include <vector>

#include "components/MediaComponent.h"

namespace lumoratest {

class FrameTaker : public CMediaComponent {
 public:
  int ReturnBuffer(MediaBuffer* buffer) override {
    std::lock_guard<std::mutex> g(lock);
    returned.push_back(buffer);
    return kMediaOk;
  }
  size_t Returned() {
    std::lock_guard<std::mutex> g(lock);
    return returned.size();
  }
  std::mutex lock;
  std::vector<MediaBuffer*> returned;
};

}  // namespace lumoratest
