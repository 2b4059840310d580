// Result codes of the packet intake, shared with the media components.
#pragma once

inline constexpr int kIntakeOk = 0;
inline constexpr int kIntakeDuplicate = static_cast<int>(0x80001001u);
inline constexpr int kIntakeBadParameter = static_cast<int>(0x80001005u);  // also: unknown packet type
inline constexpr int kIntakeQueueFull = static_cast<int>(0x80001008u);
