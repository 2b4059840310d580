// Result codes shared by the media components.
#pragma once

inline constexpr int kMediaOk = 0;
inline constexpr int kMediaDuplicate = static_cast<int>(0x80001001u);     // duplicate frame, unknown event
inline constexpr int kMediaBadParameter = static_cast<int>(0x80001005u);  // also: unknown packet type
inline constexpr int kMediaQueueFull = static_cast<int>(0x80001008u);
inline constexpr int kMediaBadState = static_cast<int>(0x8000100au);  // command not allowed now
