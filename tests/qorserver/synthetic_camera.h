// Synthetic frames cut into packets the way a stream sends them (frame packets, then the RS
// parity completed on the way), for packet-level tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "../../qorserver/src/Packetiser.h"

namespace simtest {

class SyntheticCamera {
 public:
  SyntheticCamera(const qorsim::ChannelConfig& ch, qorsim::MarkerMode mode) : ch_(ch), p_(ch, mode) {}

  std::vector<std::vector<uint8_t>> NextFrame() {
    const uint32_t n = p_.FramesMade();
    const bool key = n % static_cast<uint32_t>(ch_.keyFrameInterval) == 0;
    std::vector<uint8_t> payload(static_cast<size_t>(qorsim::SyntheticFrameBytes(ch_, key)));
    qorsim::FillPayload(payload.data(), static_cast<int>(payload.size()), n);
    uint32_t timeWord = 0, dateWord = 0;
    qorsim::WallClockWords(std::chrono::system_clock::now(), static_cast<int>(ch_.codec), ch_.resolution,
                           false, &timeWord, &dateWord);
    qorsim::VideoPackets v = p_.Packetise(payload.data(), payload.size(), key, timeWord, dateWord);
    v.frame.insert(v.frame.end(), v.parity.begin(), v.parity.end());
    return v.frame;
  }
  uint16_t NextSequence() const { return p_.NextSequence(); }

 private:
  qorsim::ChannelConfig ch_;
  qorsim::VideoPacketiser p_;
};

}  // namespace simtest
