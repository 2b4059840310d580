// A canonical WAV file: RIFF, a PCM "fmt " chunk and the samples, mono 16-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorsim {

bool WriteMonoWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                  std::string* error);

}  // namespace qorsim
