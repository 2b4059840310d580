// Talkback encoding: 8000 Hz mono 16-bit PCM into escaped frame arguments, per codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talkback {

enum Codec : int { kCodecG7231 = 0, kCodecAmr = 1 };

inline constexpr size_t kAmrBlockBytes = 320;    // 160 samples, one 20 ms AMR frame
inline constexpr size_t kG7231BlockBytes = 480;  // 240 samples, one 30 ms G.723.1 frame
inline constexpr int kAmrMode122 = 7;

// Opens an AMR encoder as talkback uses it; false (and *encoder null) on failure.
bool OpenAmrEncoder(void** encoder);

// AMR-encodes each whole 320-byte block of pcm, at most maxFrames of them, and appends one
// escaped argument per frame. Returns the frames appended.
size_t AppendAmrFrames(void* encoder, const uint8_t* pcm, size_t length, size_t maxFrames,
                       std::vector<std::string>* args);

// G.723.1 for each whole 480-byte block. False when this build has no G.723.1 encoder; nothing
// is appended then.
bool AppendG7231Frames(const uint8_t* pcm, size_t length, std::vector<std::string>* args);

}  // namespace talkback
