/*
 * Stores received talkback per channel word, both raw and decoded. Receive fills a channel under
 * mu_, and the getters return copies under the same lock, so callers can keep a result while more
 * frames arrive. A channel that has received nothing reads as empty or zero.
 */
#include "control/Talkback.h"

namespace qorsim {

namespace {
constexpr size_t kMaxKeptBytes = 16u << 20;                  // per channel
constexpr size_t kMaxKeptSamples = 10u * 60u * 8000u;        // ten minutes per channel
}  // namespace

void Talkback::Receive(uint32_t channelWord, const std::vector<std::string>& frames) {
  std::lock_guard<std::mutex> lock(mu_);
  Channel& c = received_[channelWord];
  for (const std::string& frame : frames) {
    // Tested before adding, so the last frame kept may run past the limit.
    if (c.bytes.size() >= kMaxKeptBytes) break;
    c.bytes += frame;
    c.frames.push_back(frame);
    // Past the sound limit, frames are still stored but not decoded, nor counted as undecoded.
    if (c.pcm.size() >= kMaxKeptSamples) continue;
    if (!c.decoder->Decode(frame, &c.pcm)) ++c.undecoded;
  }
}

std::string Talkback::Bytes(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(channelWord);
  return it == received_.end() ? std::string() : it->second.bytes;
}

std::vector<std::string> Talkback::Frames(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(channelWord);
  return it == received_.end() ? std::vector<std::string>() : it->second.frames;
}

std::vector<int16_t> Talkback::Pcm(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(channelWord);
  return it == received_.end() ? std::vector<int16_t>() : it->second.pcm;
}

size_t Talkback::UndecodedFrames(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(channelWord);
  return it == received_.end() ? 0 : it->second.undecoded;
}

}  // namespace qorsim
