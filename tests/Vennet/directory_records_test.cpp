// Fixed directory records and the channel parameter, decoded from bytes laid out by offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DirectoryRecords.h"
#include "protocol/VennetProto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v low byte first: 0x01020304 at offset 0 becomes 04 03 02 01. There is no bounds check,
// so off + 4 must not pass the end of b.
void PutLE(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
// Copies the characters only, without a NUL, so a text that fills its field stays unterminated.
// The record builders add the NUL themselves when there is room.
void PutText(Bytes& b, size_t off, const std::string& s) {
  std::memcpy(b.data() + off, s.data(), s.size());
}

// A group record with every byte not written set to 0xEE, so a reader that strays into a
// neighbouring field or the padding shows it.
Bytes GroupRecord(uint32_t id, uint32_t serverId, const std::string& name, const std::string& desc,
                  uint32_t state) {
  // The first four fields end at 4, 8, 58 and 158. State starts at 160, so bytes 158 and 159 are
  // padding that keeps 0xEE, and the record is 164 bytes long.
  Bytes b(164, 0xEE);
  PutLE(b, 0, id);
  PutLE(b, 4, serverId);
  PutText(b, 8, name);
  // A 50-character name gets no NUL and runs straight into desc, which starts at 8 + 50 = 58.
  if (name.size() < 50) b[8 + name.size()] = 0;
  PutText(b, 58, desc);
  if (desc.size() < 100) b[58 + desc.size()] = 0;
  PutLE(b, 160, state);
  return b;
}

// Same scheme with ip at 12 to 31, name at 32 to 81 and desc at 82 to 181. Bytes 182 and 183 stay
// 0xEE as padding before state at 184.
Bytes CameraRecord(uint32_t id, uint32_t groupId, uint32_t ext, const std::string& ip,
                   const std::string& name, const std::string& desc, uint32_t state) {
  Bytes b(188, 0xEE);
  PutLE(b, 0, id);
  PutLE(b, 4, groupId);
  PutLE(b, 8, ext);
  PutText(b, 12, ip);
  if (ip.size() < 20) b[12 + ip.size()] = 0;
  PutText(b, 32, name);
  if (name.size() < 50) b[32 + name.size()] = 0;
  PutText(b, 82, desc);
  if (desc.size() < 100) b[82 + desc.size()] = 0;
  PutLE(b, 184, state);
  return b;
}

TEST(DirectoryRecordsTest, GroupRecordFields) {
  const Bytes b = GroupRecord(0x01020304, 10000, "North", "Car park", 0x80000001u);
  tagCameraGroupInfo g;
  // The fill makes a field that the decoder leaves unwritten differ from the expected value, which
  // zeroed memory could hide.
  std::memset(&g, 0x55, sizeof g);
  ASSERT_TRUE(vndir::DecodeGroupRecord(b.data(), b.size(), g));
  EXPECT_EQ(g.id, 0x01020304);
  EXPECT_EQ(g.serverId, 10000);
  EXPECT_STREQ(g.name, "North");
  EXPECT_STREQ(g.desc, "Car park");
  EXPECT_EQ(uint32_t(g.state), 0x80000001u);
}

TEST(DirectoryRecordsTest, TextsFillingTheirWholeFieldAreCutToWidthMinusOne) {
  // With no NUL on the wire, a reader that relies on terminators would run from name into desc.
  // Cutting to 49 leaves the fiftieth place for the NUL.
  const std::string name50(50, 'N'), desc100(100, 'D');
  tagCameraGroupInfo g{};
  ASSERT_TRUE(vndir::DecodeGroupRecord(GroupRecord(1, 2, name50, desc100, 3).data(), 164, g));
  EXPECT_EQ(std::string(g.name), std::string(49, 'N'));
  EXPECT_EQ(std::string(g.desc), std::string(99, 'D'));
  EXPECT_EQ(g.state, 3);

  const std::string ip20(20, '9'), cname50(50, 'C');
  tagCameraInfo c{};
  ASSERT_TRUE(vndir::DecodeCameraRecord(CameraRecord(7, 8, 9, ip20, cname50, desc100, 1).data(), 188, c));
  EXPECT_EQ(std::string(c.ip), std::string(19, '9'));
  EXPECT_EQ(std::string(c.name), std::string(49, 'C'));
  EXPECT_EQ(std::string(c.desc), std::string(99, 'D'));
  EXPECT_EQ(c.state, 1);
}

TEST(DirectoryRecordsTest, CameraRecordFields) {
  const Bytes b = CameraRecord(77, 5, 0xA0B0C0D0u, "192.168.1.20", "Gate", "East gate", 1);
  tagCameraInfo c;
  std::memset(&c, 0x55, sizeof c);
  ASSERT_TRUE(vndir::DecodeCameraRecord(b.data(), b.size(), c));
  EXPECT_EQ(c.id, 77);
  EXPECT_EQ(c.groupId, 5);
  EXPECT_EQ(uint32_t(c.extInfo), 0xA0B0C0D0u);
  EXPECT_STREQ(c.ip, "192.168.1.20");
  EXPECT_STREQ(c.name, "Gate");
  EXPECT_STREQ(c.desc, "East gate");
  EXPECT_EQ(c.state, 1);
}

// An id with something in its top byte shrinks to its low 16 bits, otherwise it passes whole. So
// 0x8001FFFF also loses bit 16 and gives 65535, while 0x0001000A keeps it and gives 65546.
TEST(DirectoryRecordsTest, CameraIdsWithTopBitsKeepTheirLow16Bits) {
  struct Case {
    uint32_t wire;
    int32_t id;
  } cases[] = {
      {0x0100000Au, 10},          // top byte 1, low 16 bits 10
      {0x8001FFFFu, 0xFFFF},      // sign bit
      {0x0001000Au, 0x0001000A},  // bit 16 alone is not in the top 8 bits: kept
      {0x00FFFFFFu, 0x00FFFFFF}, {0, 0},
  };
  for (const auto& k : cases) {
    tagCameraInfo c{};
    ASSERT_TRUE(vndir::DecodeCameraRecord(CameraRecord(k.wire, 1, 0, "", "", "", 0).data(), 188, c));
    EXPECT_EQ(c.id, k.id) << std::hex << k.wire;
  }
}

TEST(DirectoryRecordsTest, ShortBuffersAreRefused) {
  const Bytes g = GroupRecord(1, 2, "a", "b", 0);
  const Bytes c = CameraRecord(1, 2, 3, "ip", "n", "d", 0);
  tagCameraGroupInfo gi{};
  tagCameraInfo ci{};
  // Both buffers are full size, so the refusal has to come from the length argument, here one byte
  // under 164 and 188.
  EXPECT_FALSE(vndir::DecodeGroupRecord(g.data(), 163, gi));
  EXPECT_FALSE(vndir::DecodeCameraRecord(c.data(), 187, ci));
  EXPECT_FALSE(vndir::DecodeGroupRecord(nullptr, 164, gi));
}

// Gives ProtoEscape room for two output characters per raw byte, then trims to the count it
// returns. That count must not be negative, as the cast would turn it into a huge size.
std::string Escaped(const std::string& raw) {
  std::string out(raw.size() * 2, '\0');
  const int n = VennetProto::ProtoEscape(raw.data(), int(raw.size()), out.data(), int(raw.size()));
  out.resize(size_t(n));
  return out;
}

TEST(DirectoryRecordsTest, ChannelParameterBigEndianIdsAndName) {
  // The explicit length 8 is needed because the literal starts with NULs; built from the bare
  // pointer, the string would be empty.
  const std::string raw = std::string("\x00\x00\x00\x0A\x00\x00\x00\x02", 8) + "Front";
  const std::string param = Escaped(raw);
  tagCamChannelInfo ch;
  std::memset(&ch, 0x55, sizeof ch);
  ASSERT_TRUE(vndir::DecodeChannelParam(param.data(), param.size(), ch));
  EXPECT_EQ(ch.cameraId, 10);
  EXPECT_EQ(ch.channelId, 2);
  EXPECT_STREQ(ch.name, "Front");
}

TEST(DirectoryRecordsTest, ChannelParameterCases) {
  // The raw bytes need explicit lengths too: 8 id bytes plus "ab", NUL, "cd" make 13. That literal
  // is split before "ab" because a hex escape takes every hex digit after it and would swallow the
  // a and b.
  struct Case {
    const char* what;
    std::string raw;
    bool ok;
    int32_t camera, channel;
    std::string name;
  } cases[] = {
      {"ids use all four bytes", std::string("\x12\x34\x56\x78\x00\x00\x01\x00", 8) + "x", true, 0x12345678,
       256, "x"},
      {"no name", std::string("\x00\x00\x00\x01\x00\x00\x00\x03", 8), true, 1, 3, ""},
      {"name stops at its NUL",
       std::string("\x00\x00\x00\x01\x00\x00\x00\x00"
                   "ab\0cd",
                   13),
       true, 1, 0, "ab"},
      // 8 id bytes that need no escape and 55 name characters fill a 63-character parameter.
      {"long name cut to 51", std::string("\x11\x11\x11\x11\x22\x22\x22\x22", 8) + std::string(55, 'z'), true,
       0x11111111, 0x22222222, std::string(51, 'z')},
      {"fewer than the 8 id bytes names no channel", std::string("\x00\x00\x00\x01\x00", 5), false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string param = Escaped(c.raw);
    tagCamChannelInfo ch{};
    ASSERT_EQ(vndir::DecodeChannelParam(param.data(), param.size(), ch), c.ok) << c.what;
    // A refused parameter promises nothing about ch, so its fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(ch.cameraId, c.camera) << c.what;
    EXPECT_EQ(ch.channelId, c.channel) << c.what;
    EXPECT_EQ(std::string(ch.name), c.name) << c.what;
  }
}

TEST(DirectoryRecordsTest, OverlongChannelParameterStaysInItsBuffer) {
  // More escaped input than a parameter slot holds: only the first 64 characters count.
  const std::string param = std::string("\x01\x01\x01\x01\x7f\x7f\x7f\x7f") + std::string(500, 'q');
  // The input bypasses Escaped, so it must already be valid escaped text. All 508 characters are
  // passed as the length, which leaves the bounding to the decoder.
  tagCamChannelInfo ch{};
  ASSERT_TRUE(vndir::DecodeChannelParam(param.data(), param.size(), ch));
  EXPECT_EQ(ch.cameraId, 0x01010101);
  EXPECT_EQ(ch.channelId, 0x7f7f7f7f);
  EXPECT_EQ(std::string(ch.name), std::string(51, 'q'));
}

}  // namespace
