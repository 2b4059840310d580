// The simulator's run flag and the eventfd every wait of its threads also watches, so Stop ends
// them at once instead of at their next time-out.
#pragma once

#include <atomic>

namespace qorsim {

struct StopSignal {
  std::atomic<bool> running{false};
  int fd = -1;
};

}  // namespace qorsim
