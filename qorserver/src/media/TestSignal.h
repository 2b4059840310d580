// Deterministic audio test signals: a 1 kHz tone, and a synthetic voice (glottal pulses through
// vowel formants, spoken in syllables with pauses) that exercises speech codecs like speech does.
#pragma once

#include <cstdint>
#include <memory>

#include "AudioEncoder.h"

namespace qorsim {

class TestSignal {
 public:
  virtual ~TestSignal() = default;
  // Fills frames sample frames, channels interleaved (every channel carries the same signal).
  virtual void Generate(int16_t* out, int frames) = 0;
};

std::unique_ptr<TestSignal> MakeTestSignal(AudioSignal kind, int sampleRate, int channels);

}  // namespace qorsim
