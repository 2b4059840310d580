// Assertion hand-off of the runtime kit and the server link: a failed check formats
// "_Assert: %s, %d" or "_AssertV: %s, %d (%d)" (source unit, line[, error]) and gives it
// to the process-wide handler; without one the process aborts with the message.
#pragma once

namespace plat {

using AssertHandler = void (*)(const char* message);
void SetAssertHandler(AssertHandler handler);  // nullptr removes it
AssertHandler GetAssertHandler();

// file is __FILE__; the unit named in the message is its last two path components
// without the extension ("CommonUtilitiesLib/OSMutex").
void AssertFailed(const char* file, int line);
void AssertFailedV(const char* file, int line, int err);

}  // namespace plat

#define QOR_ASSERT(cond)                                   \
  do {                                                     \
    if (!(cond)) ::plat::AssertFailed(__FILE__, __LINE__); \
  } while (0)
#define QOR_ASSERTV(cond, err)                                     \
  do {                                                             \
    if (!(cond)) ::plat::AssertFailedV(__FILE__, __LINE__, (err)); \
  } while (0)
