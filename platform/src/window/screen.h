// The desktop behind the windows: what the primary DirectDraw surface locks, and what a
// screen device context draws on besides the windows under it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace plat::win::detail {

struct Desktop {
  std::mutex mutex;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
};

// Sized to the screen on first use; the pixels never move afterwards.
Desktop& TheDesktop();

}  // namespace plat::win::detail
