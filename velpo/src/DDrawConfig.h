// "ddraw.cfg": lines of key=value, keys in any case, decimal values.
#pragma once

namespace velpo {

struct DDrawConfig {
  int debug = 0;    // non-zero: write velpo.log
  int overlay = 0;  // non-zero: show pictures through the overlay surface
};

// A missing file leaves the defaults.
DDrawConfig ReadDDrawConfig(const char* path);

}  // namespace velpo
