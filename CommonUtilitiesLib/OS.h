// Process clock: milliseconds since 1970, monotonic, built from the 32-bit system tick
// extended across its wrap and anchored to the wall clock read at start-up.
#pragma once

#include <cstdint>

class OS {
 public:
  // Once; later calls do nothing.
  static void Initialize();
  static int64_t NowMsec();
  // Wall clock at Initialize, in milliseconds since 1970.
  static int64_t StartupWallClockMsec();
};
