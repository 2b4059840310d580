// Result codes of the packet intake: the media components' codes under the intake's names.
#pragma once

#include "components/ResultCodes.h"

inline constexpr int kIntakeOk = kMediaOk;
inline constexpr int kIntakeDuplicate = kMediaDuplicate;
inline constexpr int kIntakeBadParameter = kMediaBadParameter;  // also: unknown packet type
inline constexpr int kIntakeQueueFull = kMediaQueueFull;
