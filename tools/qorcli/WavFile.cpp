/*
 * Turns a file of raw PCM samples into a WAV file. WriteWavFromRaw loads the samples into memory,
 * trims them to whole sample frames and writes them behind the header that WavHeader builds. The
 * header is put together byte by byte, so it does not depend on the machine's byte order or struct
 * padding.
 */
#include "WavFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

namespace qorcli {

namespace {

// Low byte first, as RIFF requires: 0x1234 becomes 34 12.
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

std::string WavHeader(const WAVEFORMATEX& format, uint32_t dataBytes) {
  std::string h = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, so 1000 sample bytes give
  // 1036.
  Put32(&h, 36 + dataBytes);
  h += "WAVEfmt ";
  Put32(&h, 16);
  Put16(&h, WAVE_FORMAT_PCM);
  Put16(&h, format.nChannels);
  Put32(&h, format.nSamplesPerSec);
  Put32(&h, format.nSamplesPerSec * format.nBlockAlign);
  Put16(&h, format.nBlockAlign);
  Put16(&h, format.wBitsPerSample);
  h += "data";
  Put32(&h, dataBytes);
  return h;
}

bool WriteWavFromRaw(const std::string& rawPath, const std::string& out, const WAVEFORMATEX& format,
                     uint64_t* dataBytes, std::string* error) {
  std::ifstream in(rawPath, std::ios::binary);
  std::string samples((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A block size of 0 would make the remainder below divide by zero. With 2-byte frames, 1001
  // bytes are cut to 1000.
  const size_t align = format.nBlockAlign > 0 ? format.nBlockAlign : 1;
  samples.resize(samples.size() - samples.size() % align);
  // The RIFF size field holds 36 plus the data size, and that sum must fit in 32 bits.
  if (samples.size() > std::numeric_limits<uint32_t>::max() - 36) {
    *error = out + ": more sound than a WAV file holds";
    return false;
  }
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) {
    *error = out + ": cannot write";
    return false;
  }
  const std::string header = WavHeader(format, static_cast<uint32_t>(samples.size()));
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
            std::fwrite(samples.data(), 1, samples.size(), f) == samples.size();
  // fclose stands first so that it runs even after a failed write; buffered data may fail only
  // here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *error = out + ": writing failed";
    return false;
  }
  *dataBytes = samples.size();
  return true;
}

}  // namespace qorcli
