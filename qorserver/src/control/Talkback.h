// Talkback the clients send (TAUDDAT lines), kept per channel word: the unescaped frames as
// received and the sound they decode to, what the camera would play.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/TalkbackDecoder.h"

namespace qorsim {

class Talkback {
 public:
  static constexpr uint32_t kSampleRate = 8000;

  // The unescaped frames of one TAUDDAT line for a channel, one per argument.
  void Receive(uint32_t channelWord, const std::vector<std::string>& frames);
  std::string Bytes(uint32_t channelWord) const;                // every frame, concatenated
  std::vector<std::string> Frames(uint32_t channelWord) const;  // in arrival order
  std::vector<int16_t> Pcm(uint32_t channelWord) const;         // decoded, 8000 Hz mono
  size_t UndecodedFrames(uint32_t channelWord) const;           // of neither codec

 private:
  struct Channel {
    std::string bytes;
    std::vector<std::string> frames;
    std::vector<int16_t> pcm;
    size_t undecoded = 0;
    std::unique_ptr<TalkbackDecoder> decoder = std::make_unique<TalkbackDecoder>();
  };

  mutable std::mutex mu_;  // guards received_
  std::map<uint32_t, Channel> received_;
};

}  // namespace qorsim
