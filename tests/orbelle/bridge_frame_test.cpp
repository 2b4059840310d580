/*
 * Checks how serial payloads are wrapped for the camera: a 0xA5 start byte, a type byte, a length
 * byte, the payload and a checksum that is the sum of all bytes before it, mod 256. Expected bytes
 * written out by hand pin BuildSerialFrame first. The later tests then use that function as their
 * reference for cutting long data into frames and for SerialBridge::FrameAndSend, which hands one
 * frame to a camera callback and returns the callback's result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/bridge/SerialFrame.h"

namespace orbelle {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SerialFrame, BuildsTheFrameBytes) {
  struct Case {
    const char* name;
    int type;
    Bytes payload;
    Bytes expected;
  };
  Bytes full(255, 0xFF);
  // Three header bytes, 255 of payload and one checksum byte make 259. The length byte at index 2
  // is 0xFF too, so the fill value already suits it. It and the payload add up to 256 * 0xFF,
  // which is 0 mod 256, leaving 0xA5 as the checksum.
  Bytes fullFrame(259, 0xFF);
  fullFrame[0] = 0xA5;
  fullFrame[1] = 0x00;
  fullFrame[258] = 0xA5;  // (0xA5 + 0xFF + 255 * 0xFF) mod 256
  const Case cases[] = {
      {"three bytes", kSerialTypeBridge, {0x41, 0x42, 0x43}, {0xA5, 0x00, 0x03, 0x41, 0x42, 0x43, 0x6E}},
      {"empty", kSerialTypeBridge, {}, {0xA5, 0x00, 0x00, 0xA5}},
      {"ptz", kSerialTypePtz, {0x01, 0x02}, {0xA5, 0x01, 0x02, 0x01, 0x02, 0xAB}},
      {"checksum wraps", kSerialTypeBridge, {0x80, 0x80}, {0xA5, 0x00, 0x02, 0x80, 0x80, 0xA7}},
      {"255 bytes", kSerialTypeBridge, full, fullFrame},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildSerialFrame(c.type, c.payload.data(), c.payload.size()), c.expected) << c.name;
  }
}

TEST(SerialFrame, CutsDataIntoFramesOfAtMost255Bytes) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  // 256 is the first length that needs a second frame, and that frame carries a single byte. No
  // data gives no frame at all, not an empty one.
  const Case cases[] = {{600, {255, 255, 90}}, {255, {255}}, {256, {255, 1}}, {1, {1}}, {0, {}}};
  for (const Case& c : cases) {
    Bytes data(c.length);
    // The values repeat every 256 bytes while a full piece has 255, so neighbouring pieces differ:
    // the first starts with 7, the second with 6. A piece sent twice or out of order would
    // therefore show.
    std::iota(data.begin(), data.end(), uint8_t{7});
    std::vector<Bytes> frames;
    SendAsBridgeFrames(data.data(), data.size(),
                       [&](const uint8_t* f, size_t n) { frames.emplace_back(f, f + n); });
    ASSERT_EQ(frames.size(), c.pieces.size()) << c.length;
    size_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Bytes piece(data.begin() + offset, data.begin() + offset + c.pieces[i]);
      EXPECT_EQ(frames[i], BuildSerialFrame(kSerialTypeBridge, piece.data(), piece.size()))
          << c.length << " frame " << i;
      offset += c.pieces[i];
    }
  }
}

class FrameAndSendTest : public ::testing::Test {
 protected:
  SerialBridgeSettings Quiet() {
    SerialBridgeSettings s;
    s.diagnostics = {};
    return s;
  }
  std::vector<Bytes> sent;
};

TEST_F(FrameAndSendTest, SendsOneFrameAndReturnsTheCameraResult) {
  SerialBridge bridge(Quiet(), [&](const uint8_t* f, size_t n) {
    sent.emplace_back(f, f + n);
    return static_cast<int>(n);
  });
  const Bytes ptz = {0xFF, 0x01, 0x00, 0x08};
  // The callback returns the length it was given, so 8 is the whole frame: 4 payload bytes plus 4
  // of framing.
  EXPECT_EQ(bridge.FrameAndSend(kSerialTypePtz, ptz.data(), ptz.size()), 8);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BuildSerialFrame(kSerialTypePtz, ptz.data(), ptz.size()));
}

TEST_F(FrameAndSendTest, RefusesWhatTheLengthByteCannotHold) {
  SerialBridge bridge(Quiet(), [&](const uint8_t* f, size_t n) {
    sent.emplace_back(f, f + n);
    return 0;
  });
  const Bytes big(256, 0x11);
  // The callback would return 0, so -1 can only come from the bridge itself, before anything is
  // sent. At 255 bytes, the largest length one byte can hold, the callback's 0 comes through.
  EXPECT_EQ(bridge.FrameAndSend(kSerialTypeBridge, big.data(), big.size()), -1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(bridge.FrameAndSend(kSerialTypeBridge, big.data(), 255), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 259u);
}

TEST_F(FrameAndSendTest, PassesOnTheCameraFailure) {
  SerialBridge bridge(Quiet(), [](const uint8_t*, size_t) { return -1; });  // no camera served
  const uint8_t b = 0x42;
  EXPECT_EQ(bridge.FrameAndSend(kSerialTypeBridge, &b, 1), -1);
}

}  // namespace
}  // namespace orbelle
