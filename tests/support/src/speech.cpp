/*
 * Turns text into 8 kHz mono 16-bit samples by running espeak-ng and then sox through the shell,
 * and measures the level of such samples. The text, the WAV and the raw audio pass between the
 * steps as files in one temporary folder. A failed render returns an empty vector and writes to
 * *error, so error must not be null.
 */
#include "testsupport/speech.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "testsupport/files.h"

namespace testsupport {

bool SpeechToolsPresent() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

std::vector<int16_t> RenderSpeech(const std::string& text, std::string* error) {
  TempDir dir("speech");
  if (!WriteFile(dir.File("text.txt"), text)) {
    *error = "cannot write the text";
    return {};
  }
  const std::string command = "espeak-ng -f '" + dir.File("text.txt") + "' -w '" + dir.File("voice.wav") +
                              "' && sox '" + dir.File("voice.wav") +
                              "' -r 8000 -c 1 -b 16 -e signed-integer -L -t raw '" + dir.File("voice.raw") +
                              "' 2>'" + dir.File("sox.log") + "'";
  if (std::system(command.c_str()) != 0) {
    *error = "espeak-ng or sox failed: " + ReadFile(dir.File("sox.log"));
    return {};
  }
  const std::string raw = ReadFile(dir.File("voice.raw"));
  // An odd last byte is dropped: 5 bytes give 2 samples. The copy keeps sox's little-endian order,
  // which the host must share.
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  if (samples.empty()) *error = "no speech came out";
  return samples;
}

double Rms(const int16_t* samples, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(n));
}

}  // namespace testsupport
