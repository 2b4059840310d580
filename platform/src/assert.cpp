/*
 * Turns a failed assertion into one line of text and hands it to the process-wide handler, or
 * prints it and aborts when none is set. A handler that returns lets execution continue after the
 * failed assertion.
 */
#include "platform/assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {
std::atomic<AssertHandler> g_handler{nullptr};

// "/a/b/CommonUtilitiesLib/OSMutex.cpp" -> "CommonUtilitiesLib/OSMutex".
std::string SourceUnit(const char* file) {
  std::string path = file ? file : "";
  size_t dot = path.rfind('.');
  size_t lastSlash = path.rfind('/');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" is left whole.
  if (dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash)) {
    path.erase(dot);
  }
  if (lastSlash == std::string::npos) return path;
  // For "/x.cpp" the last slash is at 0, and subtracting 1 would wrap to npos and search the whole
  // string.
  size_t prevSlash = lastSlash == 0 ? std::string::npos : path.rfind('/', lastSlash - 1);
  return prevSlash == std::string::npos ? path : path.substr(prevSlash + 1);
}

void HandOff(const char* message) {
  AssertHandler handler = g_handler.load();
  if (handler) {
    handler(message);
    return;
  }
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}
}  // namespace

void SetAssertHandler(AssertHandler handler) {
  g_handler.store(handler);
}
AssertHandler GetAssertHandler() {
  return g_handler.load();
}

void AssertFailed(const char* file, int line) {
  char message[256];
  std::snprintf(message, sizeof message, "_Assert: %s, %d", SourceUnit(file).c_str(), line);
  HandOff(message);
}

void AssertFailedV(const char* file, int line, int err) {
  char message[256];
  std::snprintf(message, sizeof message, "_AssertV: %s, %d (%d)", SourceUnit(file).c_str(), line, err);
  HandOff(message);
}

}  // namespace plat
