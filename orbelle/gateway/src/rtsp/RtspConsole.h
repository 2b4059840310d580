// The server's diagnostics go to standard output, flushed so they show up as they happen.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace orbelle {

__attribute__((format(printf, 1, 2))) inline void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace orbelle
