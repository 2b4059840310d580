/*
 * Generates repeatable 16-bit PCM, either a plain sine or a voice built from an excitation source
 * and filters, as chosen by MakeTestSignal. Both generators keep their sample position between
 * Generate calls, so consecutive blocks join into one waveform whatever their sizes. For the
 * voice, Sample works out where the position lies in a phrase, sends noise or glottal pulses
 * through three resonators in series and scales the result by an envelope. The state is changed
 * without a lock, so one instance must not be used by two threads at once.
 */
#include "TestSignal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qorsim {
namespace {

constexpr double kPi = 3.14159265358979323846;

class Tone : public TestSignal {
 public:
  Tone(int sampleRate, int channels) : rate_(sampleRate), channels_(channels) {}
  void Generate(int16_t* out, int frames) override {
    for (int i = 0; i < frames; ++i) {
      // 1000 Hz makes whole cycles every second, so the phase restarts exactly there.
      const double phase = 2.0 * kPi * 1000.0 * static_cast<double>(position_) / rate_;
      // The peak of 16000 is about half of full scale, so the cast cannot overflow.
      const auto s = static_cast<int16_t>(std::lround(16000.0 * std::sin(phase)));
      for (int c = 0; c < channels_; ++c) out[i * channels_ + c] = s;
      // Wrapping after one second keeps the position small, so the phase loses no precision in
      // long runs.
      position_ = (position_ + 1) % rate_;
    }
  }

 private:
  int rate_, channels_;
  int64_t position_ = 0;
};

// Two-pole resonator with unity gain at 0 Hz.
struct Resonator {
  // Until Tune runs, a = 1 with b = c = 0 passes the input through unchanged.
  double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;
  void Tune(double freq, double bandwidth, int rate) {
    // The pole radius is exp(-pi * bandwidth / rate), below 1 for a positive bandwidth, so the
    // ringing dies away; c is minus its square.
    c = -std::exp(-2.0 * kPi * bandwidth / rate);
    b = 2.0 * std::exp(-kPi * bandwidth / rate) * std::cos(2.0 * kPi * freq / rate);
    // For a constant input the output settles at a * x / (1 - b - c), so this choice of a makes it
    // equal x.
    a = 1.0 - b - c;
  }
  double Step(double x) {
    const double y = a * x + b * y1 + c * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A voice saying syllables: a short noisy consonant, then a vowel on a glottal pulse train with a
// moving pitch; six syllables make a phrase, and a pause follows each phrase.
class Speech : public TestSignal {
 public:
  Speech(int sampleRate, int channels) : rate_(sampleRate), channels_(channels) {}

  void Generate(int16_t* out, int frames) override {
    for (int i = 0; i < frames; ++i) {
      // Resonance can lift a peak beyond 16 bits, so the value is limited before the cast. The
      // limits are long to match lround, as std::clamp needs one type.
      const auto s = static_cast<int16_t>(std::clamp(std::lround(Sample()), -32767L, 32767L));
      for (int c = 0; c < channels_; ++c) out[i * channels_ + c] = s;
      ++position_;
    }
  }

 private:
  struct Vowel {
    double f1, f2, f3;
  };
  static constexpr std::array<Vowel, 5> kVowels = {
      {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}, {570, 840, 2410}}};
  static constexpr double kSyllableS = 0.25;
  static constexpr int kSyllablesPerPhrase = 6;
  static constexpr double kPauseS = 0.5;

  // A phrase lasts 6 * 0.25 + 0.5 = 2.0 s. At t = 2.1 s this gives phrase 1, inPhrase 0.1,
  // syllableIndex 0 and the running syllable number 6.
  double Sample() {
    const double t = static_cast<double>(position_) / rate_;
    const double phraseLength = kSyllableS * kSyllablesPerPhrase + kPauseS;
    const int64_t phrase = static_cast<int64_t>(t / phraseLength);
    const double inPhrase = t - phrase * phraseLength;
    const int syllableIndex = static_cast<int>(inPhrase / kSyllableS);
    if (syllableIndex >= kSyllablesPerPhrase) {
      // Feeding zeros through the pause lets the last vowel's ringing fade, so it does not carry
      // over into the next phrase.
      Decay();
      return 0.0;
    }
    const double inSyllable = inPhrase - syllableIndex * kSyllableS;
    const int syllable = static_cast<int>(phrase * kSyllablesPerPhrase + syllableIndex);
    // Tuning replaces only the coefficients; y1 and y2 carry on from the previous vowel.
    if (syllable != tunedSyllable_) TuneFor(syllable);

    double excitation = 0.0;
    double envelope = 0.0;
    constexpr double kConsonantS = 0.04;
    if (inSyllable < kConsonantS) {
      excitation = Noise() * 0.6;
      // A half sine starts and ends at zero, so consonant and vowel join without a click.
      envelope = std::sin(kPi * inSyllable / kConsonantS);
    } else {
      // Pitch falls across the phrase and wobbles a little, as a speaking voice does.
      const double f0 =
          140.0 - 30.0 * inPhrase / (kSyllableS * kSyllablesPerPhrase) + 6.0 * std::sin(2.0 * kPi * 5.0 * t);
      // The phase is accumulated, not computed from t, so that the pulse train stays continuous
      // while f0 moves.
      glottalPhase_ += f0 / rate_;
      if (glottalPhase_ >= 1.0) glottalPhase_ -= 1.0;
      excitation = GlottalPulse(glottalPhase_) + 0.05 * Noise();
      // Maps 0.04..0.25 s onto 0..1, so the vowel is loudest at 0.145 s.
      const double voiced = (inSyllable - kConsonantS) / (kSyllableS - kConsonantS);
      envelope = std::sin(kPi * voiced);
    }
    double y = excitation;
    for (Resonator& r : formants_) y = r.Step(y);
    return 7000.0 * envelope * y;
  }

  // Rosenberg pulse: open phase 40% rising, 16% closing, then closed; differentiated for the lips.
  static double GlottalPulse(double phase) {
    // The rising part peaks near 0.39 and the shorter closing part near -0.98, which gives each
    // pulse its sharp edge.
    constexpr double kOpen = 0.4, kClose = 0.16;
    if (phase < kOpen) return std::sin(kPi * phase / kOpen) * 0.5 * kPi / kOpen * 0.1;
    if (phase < kOpen + kClose)
      return -std::sin(0.5 * kPi * (phase - kOpen) / kClose) * 0.5 * kPi / kClose * 0.1;
    return 0.0;
  }

  void TuneFor(int syllable) {
    // Steps of 3 through 5 vowels visit them all before repeating: 0, 3, 1, 4, 2.
    const Vowel& v = kVowels[static_cast<size_t>(syllable * 3 % static_cast<int>(kVowels.size()))];
    const double nyquist = rate_ / 2.0;
    formants_[0].Tune(v.f1, 90, rate_);
    // Keeps the upper formants below half the sample rate: at 4000 Hz the cap is 1800 Hz, while at
    // 8000 Hz it is 3600 Hz and changes nothing.
    formants_[1].Tune(std::min(v.f2, nyquist * 0.9), 110, rate_);
    formants_[2].Tune(std::min(v.f3, nyquist * 0.9), 170, rate_);
    tunedSyllable_ = syllable;
  }

  void Decay() {
    for (Resonator& r : formants_) r.Step(0.0);
  }

  // Fixed-seed LCG: the same noise every run.
  double Noise() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; reading the result as
    // signed and dividing by 2^31 gives -1 up to just under 1.
    noise_ = noise_ * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(noise_)) / 2147483648.0;
  }

  int rate_, channels_;
  int64_t position_ = 0;
  double glottalPhase_ = 0.0;
  uint32_t noise_ = 12345u;
  // No syllable has number -1, so the first voiced sample always tunes the filters.
  int tunedSyllable_ = -1;
  std::array<Resonator, 3> formants_{};
};

}  // namespace

std::unique_ptr<TestSignal> MakeTestSignal(AudioSignal kind, int sampleRate, int channels) {
  if (kind == AudioSignal::kSpeech) return std::make_unique<Speech>(sampleRate, channels);
  return std::make_unique<Tone>(sampleRate, channels);
}

}  // namespace qorsim
