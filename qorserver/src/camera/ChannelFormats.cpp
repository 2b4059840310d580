/*
 * Copies a channel's picture and sound settings into the formats the encoders are opened with.
 */
#include "camera/ChannelFormats.h"

namespace qorsim {

VideoFormat VideoFormatOf(const ChannelConfig& ch) {
  // Value-initialised, so a field not set below does not hold a random value.
  VideoFormat f{};
  f.codec = ch.codec;
  f.width = ch.width;
  f.height = ch.height;
  f.fps = ch.fps;
  f.bitrateKbps = ch.bitrateKbps;
  f.keyFrameInterval = ch.keyFrameInterval;
  f.threads = ch.encoderThreads;
  return f;
}

AudioFormat AudioFormatOf(const ChannelConfig& ch) {
  AudioFormat f{};
  f.codec = ch.audioCodec;
  f.sampleRate = ch.audioSampleRate;
  f.channels = ch.audioChannels;
  f.bitrateKbps = ch.audioBitrateKbps;
  f.signal = ch.audioSignal;
  return f;
}

}  // namespace qorsim
