// The text of talkback: encoded frames as escaped arguments, the talkback sequence number and
// the TAUDDAT request line that carries one batch of frames to a camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talkback {

// Characters an escaped frame may take, including room for the slot's terminator.
inline constexpr int kArgumentAllowance = 63;

// Escapes a frame into one protocol argument. Bytes are taken while at least two characters of
// the allowance remain, so a frame whose escaped form is too long loses its tail.
std::string EscapeArgument(const uint8_t* frame, size_t length);

// Process-wide: a time-seeded start, then one more per call; the low 16 bits.
int NextSequence();

// "TAUDDAT <seq>, <session> <frame>...\r\n". Empty when the arguments do not fit a line.
std::string RequestLine(int sequence, int session, const std::vector<std::string>& frames);

}  // namespace talkback
