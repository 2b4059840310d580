#pragma once

#include <csignal>

#include "HeadlessOptions.h"

namespace orbelle {

// The whole headless run; returns the process exit code. stopSignals are blocked in every thread
// and awaited here.
int RunHeadless(const HeadlessOptions& options, const sigset_t& stopSignals);

}  // namespace orbelle
