// Talkback the clients send (TAUDDAT lines): the unescaped audio frames, kept per channel word
// for inspection. The place where received talkback is handled further.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qorsim {

class Talkback {
 public:
  // The unescaped bytes of one TAUDDAT line for a channel.
  void Receive(uint32_t channelWord, const std::string& bytes);
  std::string Bytes(uint32_t channelWord) const;  // everything received, concatenated

 private:
  mutable std::mutex mu_;  // guards received_
  std::map<uint32_t, std::string> received_;
};

}  // namespace qorsim
