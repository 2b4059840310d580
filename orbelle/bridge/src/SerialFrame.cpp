/*
 * Packs payload bytes into checksummed serial frames, and cuts longer data into a run of such
 * frames that go out one by one through a callback.
 */
#include "orbelle/bridge/SerialFrame.h"

#include <algorithm>

namespace orbelle {

std::vector<uint8_t> BuildSerialFrame(int type, const uint8_t* payload, size_t length) {
  length = std::min(length, kSerialMaxPayload);  // the length byte cannot say more
  std::vector<uint8_t> frame;
  frame.reserve(length + 4);
  frame.push_back(kSerialFrameStart);
  frame.push_back(static_cast<uint8_t>(type));
  frame.push_back(static_cast<uint8_t>(length));
  // The checksum is the low byte of the sum of everything before it: for payload 0x10 0x20 that is
  // start + type + 2 + 0x30, modulo 256.
  uint8_t checksum = static_cast<uint8_t>(kSerialFrameStart + frame[1] + frame[2]);
  for (size_t i = 0; i < length; ++i) {
    frame.push_back(payload[i]);
    checksum = static_cast<uint8_t>(checksum + payload[i]);
  }
  frame.push_back(checksum);
  return frame;
}

void SendAsBridgeFrames(const uint8_t* data, size_t length,
                        const std::function<void(const uint8_t* frame, size_t length)>& send) {
  // Empty data sends nothing. The frame lives for one round, so send must finish with the pointer
  // or copy the bytes before it returns.
  for (size_t offset = 0; offset < length; offset += kSerialMaxPayload) {
    const size_t piece = std::min(kSerialMaxPayload, length - offset);
    const std::vector<uint8_t> frame = BuildSerialFrame(kSerialTypeBridge, data + offset, piece);
    send(frame.data(), frame.size());
  }
}

}  // namespace orbelle
