/*
 * Turns a requested AudioFormat into a ready encoder, or into a false or null result with a
 * message in *error. OpenAudioEncoder first runs the same CheckAudioFormat that callers can use on
 * its own, so the codec openers get only formats that passed. G.711 A-law, AMR-NB and AAC have
 * fixed openers, while G.723.1 goes through a replaceable factory kept in one process-wide slot. A
 * single mutex guards that slot for registration, checking and opening.
 */
#include "AudioEncoder.h"

#include <algorithm>
#include <mutex>

namespace qorsim {
namespace {

constexpr int kAacRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold FactoryLock() while they touch the returned reference. As a function-local static
// it is built on first use, so registering during static initialisation works too.
G7231EncoderFactory& G7231Factory() {
  static G7231EncoderFactory factory;
  return factory;
}

bool HasG7231Encoder() {
  std::lock_guard<std::mutex> hold(FactoryLock());
  return static_cast<bool>(G7231Factory());
}

// The speech codecs run at 8 kHz mono only.
bool CheckNarrowband(const AudioFormat& f, const char* name, std::string* error) {
  if (f.sampleRate != 8000) {
    *error = std::string(name) + " audio is 8000 Hz only, not " + std::to_string(f.sampleRate) + " Hz";
    return false;
  }
  if (f.channels != 1) {
    *error = std::string(name) + " audio is mono only, not " + std::to_string(f.channels) + " channels";
    return false;
  }
  return true;
}

bool CheckAac(const AudioFormat& f, std::string* error) {
  if (std::find(std::begin(kAacRates), std::end(kAacRates), f.sampleRate) == std::end(kAacRates)) {
    *error = "AAC audio can't be encoded at " + std::to_string(f.sampleRate) +
             " Hz (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000)";
    return false;
  }
  if (f.channels != 1 && f.channels != 2) {
    *error = "AAC audio is mono or stereo, not " + std::to_string(f.channels) + " channels";
    return false;
  }
  // One AAC frame carries at most 6144 bits per channel.
  const int maxKbps = 6144 * f.sampleRate / 1024 * f.channels / 1000;
  // At 44100 Hz the integer steps above give 264 kbit/s for mono and 529 for stereo. The rate
  // check has to come first: it also keeps 6144 * sampleRate within int.
  if (f.bitrateKbps < 0 || f.bitrateKbps > maxKbps) {
    *error = "AAC bitrate " + std::to_string(f.bitrateKbps) + " kbit/s is outside 0 (default).." +
             std::to_string(maxKbps) + " at " + std::to_string(f.sampleRate) + " Hz";
    return false;
  }
  return true;
}

// A bitrate of 0 passes as the codec's own rate. AMR-NB is asked for as the whole number 12, so
// the message takes its real rate from the separate text "12.2".
bool CheckFixedRate(const AudioFormat& f, const char* name, int kbps, const char* shown, std::string* error) {
  if (f.bitrateKbps != 0 && f.bitrateKbps != kbps) {
    *error = std::string(name) + " runs at " + shown + " kbit/s only, not " + std::to_string(f.bitrateKbps);
    return false;
  }
  return true;
}

}  // namespace

void RegisterG7231Encoder(G7231EncoderFactory factory) {
  std::lock_guard<std::mutex> hold(FactoryLock());
  G7231Factory() = std::move(factory);
}

bool CheckAudioFormat(const AudioFormat& f, std::string* error) {
  if (f.signal != AudioSignal::kTone && f.signal != AudioSignal::kSpeech) {
    *error = "unknown audio test signal " + std::to_string(static_cast<int>(f.signal));
    return false;
  }
  switch (f.codec) {
    case AudioCodec::kNone:
      *error = "no audio codec selected";
      return false;
    case AudioCodec::kG711A:
      return CheckNarrowband(f, "G.711 A-law", error) && CheckFixedRate(f, "G.711 A-law", 64, "64", error);
    case AudioCodec::kAmr:
      return CheckNarrowband(f, "AMR-NB", error) && CheckFixedRate(f, "AMR-NB", 12, "12.2", error);
    case AudioCodec::kAac:
      return CheckAac(f, error);
    case AudioCodec::kG7231:
      if (!HasG7231Encoder()) {
        *error = "G.723.1 audio needs an encoder; none is registered";
        return false;
      }
      // The bitrate is not checked here; it reaches the registered factory as given.
      return CheckNarrowband(f, "G.723.1", error);
  }
  *error = "unknown audio codec " + std::to_string(static_cast<int>(f.codec));
  return false;
}

std::unique_ptr<AudioEncoder> OpenAudioEncoder(const AudioFormat& f, std::string* error) {
  if (!CheckAudioFormat(f, error)) return nullptr;
  switch (f.codec) {
    case AudioCodec::kG711A:
      return OpenG711Encoder(f, error);
    case AudioCodec::kAmr:
      return OpenAmrEncoder(f, error);
    case AudioCodec::kAac:
      return OpenAacEncoder(f, error);
    case AudioCodec::kG7231: {
      // The factory is copied under the lock but called after its release, so a slow open holds up
      // nobody and a factory that registers another one doesn't deadlock. The copy is tested again
      // because the slot may have been emptied since CheckAudioFormat looked.
      G7231EncoderFactory factory;
      {
        std::lock_guard<std::mutex> hold(FactoryLock());
        factory = G7231Factory();
      }
      if (!factory) {
        *error = "G.723.1 audio needs an encoder; none is registered";
        return nullptr;
      }
      return factory(f, error);
    }
    case AudioCodec::kNone:
      break;
  }
  *error = "no audio codec selected";
  return nullptr;
}

}  // namespace qorsim
