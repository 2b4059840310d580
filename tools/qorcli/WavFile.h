// RIFF WAVE files of 8- or 16-bit PCM.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wave_format.h"

namespace qorcli {

// The 44-byte header of a PCM WAV file holding dataBytes of samples in this format.
std::string WavHeader(const WAVEFORMATEX& format, uint32_t dataBytes);

// FILE out: the header, then the raw samples of rawPath (a trailing partial sample frame is left
// out). *dataBytes: the sample bytes written.
bool WriteWavFromRaw(const std::string& rawPath, const std::string& out, const WAVEFORMATEX& format,
                     uint64_t* dataBytes, std::string* error);

}  // namespace qorcli
