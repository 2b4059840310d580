/*
 * Reads the debug and overlay settings from a text file in one pass, skipping lines without '='
 * and unknown keys; a repeated key takes its last value.
 */
#include "DDrawConfig.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velpo {

namespace {

constexpr int kLineRoom = 260;  // lines of at most 259 characters

}  // namespace

DDrawConfig ReadDDrawConfig(const char* path) {
  DDrawConfig config;
  FILE* file = std::fopen(path, "r");
  if (!file) return config;
  char line[kLineRoom];
  while (std::fgets(line, sizeof line, file)) {
    const char* equals = std::strchr(line, '=');
    if (!equals) continue;
    // No trimming: "overlay=1" sets overlay to 1, but "overlay =1" gives the key "overlay " and is
    // ignored.
    const std::string key(line, static_cast<size_t>(equals - line));  // compared as it stands
    const int value = std::atoi(equals + 1);
    if (strcasecmp(key.c_str(), "debug") == 0) {
      config.debug = value;
    } else if (strcasecmp(key.c_str(), "overlay") == 0) {
      config.overlay = value;
    }
  }
  std::fclose(file);
  return config;
}

}  // namespace velpo
