#include "control/Talkback.h"

namespace qorsim {

namespace {
constexpr size_t kMaxKeptBytes = 16u << 20;  // per channel
}

void Talkback::Receive(uint32_t channelWord, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string& kept = received_[channelWord];
  if (kept.size() < kMaxKeptBytes) kept += bytes;
}

std::string Talkback::Bytes(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(channelWord);
  return it == received_.end() ? std::string() : it->second;
}

}  // namespace qorsim
