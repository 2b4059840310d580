/*
 * Writes samples as a mono 16-bit WAV file. WriteMonoWav builds the whole file in memory through
 * the Put helpers, then writes it in one call. On failure it returns false and, if error is not
 * null, puts a message there.
 */
#include "control/WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qorsim {

namespace {

// Shifting out the bytes gives little-endian order on any host.
void PutLe16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutTag(std::vector<uint8_t>* out, const char* tag) {
  out->insert(out->end(), tag, tag + 4);
}

}  // namespace

bool WriteMonoWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                  std::string* error) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> file;
  file.reserve(44 + dataBytes);
  PutTag(&file, "RIFF");
  // Counts everything after this field: 44 header bytes less the first 8, plus the data. For 8000
  // samples that is 36 + 16000 = 16036.
  PutLe32(&file, 36 + dataBytes);
  PutTag(&file, "WAVE");
  PutTag(&file, "fmt ");
  PutLe32(&file, 16);
  PutLe16(&file, 1);  // PCM
  PutLe16(&file, 1);  // mono
  PutLe32(&file, sampleRate);
  PutLe32(&file, sampleRate * 2);  // bytes per second
  PutLe16(&file, 2);               // block align
  PutLe16(&file, 16);              // bits per sample
  PutTag(&file, "data");
  PutLe32(&file, dataBytes);
  for (int16_t s : samples) PutLe16(&file, static_cast<uint16_t>(s));

  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose flushes buffered bytes, so a full disk may show only here.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (error) *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace qorsim
