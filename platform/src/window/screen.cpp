#include "screen.h"

#include "backend.h"

namespace plat::win::detail {

Desktop& TheDesktop() {
  static Desktop* desktop = [] {
    auto* d = new Desktop;  // lives as long as the process: surfaces may point into it
    GetScreenSize(&d->width, &d->height);
    d->pixels.assign(static_cast<size_t>(d->width) * d->height, 0);
    return d;
  }();
  return *desktop;
}

}  // namespace plat::win::detail
