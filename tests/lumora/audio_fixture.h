// Shared pieces of the audio tests: the receiver's side (frames given back), the player's side
// (the PCM blocks reported), hand-made frames and the SDL driver the sound layer plays into.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "components/MediaComponent.h"
#include "frame_taker.h"
#include "lumora/MediaDataRecord.h"
#include "testsupport/files.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;

inline bool WaitUntil(const std::function<bool()>& pred) {
  return testsupport::WaitUntil(pred, std::chrono::seconds(5));
}

// Plays into SDL's dummy driver, or with a file into its disk driver; the sound layer reads the
// variables at the first open after every device was closed.
inline void UseSoundDriver(const std::string& diskFile = "") {
  setenv("SDL_AUDIODRIVER", diskFile.empty() ? "dummy" : "disk", 1);
  if (!diskFile.empty()) setenv("SDL_DISKAUDIOFILE", diskFile.c_str(), 1);
}

// The component upstream of the one under test: takes back what it handed over, in order.
using Upstream = lumoratest::FrameTaker;

// What the player would hand its client: copies of the PCM blocks (kind 4) reported.
struct Block {
  Bytes pcm;
  uint32_t extra = 0;
};

class Reported {
 public:
  Reported() { callbacks_.event = &OnEvent; }
  const ComponentCallbacks* Callbacks() const { return &callbacks_; }
  void* Player() { return this; }

  std::vector<Block> Blocks() {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_.size();
  }

 private:
  static int OnEvent(int internalEvent, void* data, void* player) {
    if (internalEvent != kInternalData) return kMediaOk;
    const auto* r = static_cast<const MediaDataRecord*>(data);
    if (r->kind != kDataPcm) return kMediaOk;
    auto* self = static_cast<Reported*>(player);
    const auto* p = static_cast<const uint8_t*>(r->data);
    std::lock_guard<std::mutex> g(self->lock_);
    self->blocks_.push_back(Block{Bytes(p, p + r->length), r->extra});
    return kMediaOk;
  }

  ComponentCallbacks callbacks_;
  std::mutex lock_;
  std::vector<Block> blocks_;
};

// An audio frame as the receiver hands it over: bit 31 and the codec in the time word.
class Frame {
 public:
  Frame(int codec, const Bytes& bytes) : bytes_(bytes.empty() ? Bytes(1) : bytes) {
    buffer_.data = bytes_.data();
    buffer_.capacity = static_cast<uint32_t>(bytes_.size());
    buffer_.length = static_cast<uint32_t>(bytes.size());
    buffer_.timeWord = 0x80000000u | static_cast<uint32_t>(codec) << 22;
  }
  MediaBuffer* Buffer() { return &buffer_; }

 private:
  Bytes bytes_;
  MediaBuffer buffer_;
};

inline std::vector<std::unique_ptr<Frame>> Frames(int codec, const std::vector<Bytes>& payloads) {
  std::vector<std::unique_ptr<Frame>> out;
  for (const Bytes& p : payloads) out.push_back(std::make_unique<Frame>(codec, p));
  return out;
}

inline std::vector<int16_t> Samples(const Bytes& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  std::memcpy(s.data(), pcm.data(), s.size() * 2);
  return s;
}

}  // namespace audiotest
