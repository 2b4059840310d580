// Test speech: espeak-ng's voice resampled by sox to 8000 Hz mono 16-bit, made at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Both programs are on the PATH.
bool SpeechToolsPresent();
// The samples of text spoken; empty (and *error) when the tools fail.
std::vector<int16_t> RenderSpeech(const std::string& text, std::string* error);
// Root mean square of n samples (0 for none).
double Rms(const int16_t* samples, size_t n);

}  // namespace testsupport
