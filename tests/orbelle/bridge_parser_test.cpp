/*
 * Drives the serial frame parser with hand-made byte chunks and checks what it forwards, counts,
 * prints and writes to its diagnostic files. A frame here is a start byte 0xA5, a type, a length
 * byte, the payload and a checksum that is the low byte of the sum of what precedes it. Frame
 * builds one, Join glues frames and noise into a chunk, and Feed hands the chunk to a parser made
 * by MakeParser. That parser's callback appends to the fixture's payloads, which the tests then
 * compare with what they sent.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orbelle/bridge/SerialFrame.h"
#include "testsupport/files.h"

namespace orbelle {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(int type, const Bytes& payload) {
  return BuildSerialFrame(type, payload.data(), payload.size());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

using testsupport::ReadFile;

class SerialParserTest : public ::testing::Test {
 protected:
  // With an empty dir, paths such as dir + "/parse2.bin" would point at the filesystem root, so
  // the test stops here.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  // The callback captures this, so the parser must not outlive the fixture. Bytes are copied out
  // of the parser's pointer, and a call with n = 0 still adds an empty entry, which the
  // length-zero test counts.
  SerialFrameParser MakeParser(SerialDiagnostics d = {}) {
    return SerialFrameParser(std::move(d),
                             [this](const uint8_t* p, size_t n) { payloads.emplace_back(p, p + n); });
  }
  // One call is one chunk. The boundary matters, because the checksum log dumps the current and
  // the previous chunk separately.
  void Feed(SerialFrameParser& parser, const Bytes& chunk) { parser.Parse(chunk.data(), chunk.size()); }

  // Must stay declared before dir, which is initialised from it.
  testsupport::TempDir tempDir{"serial_parser"};
  const std::string dir = tempDir.Path();
  std::vector<Bytes> payloads;
};

TEST_F(SerialParserTest, FindsAFrameSplitAtAnyPoint) {
  const Bytes payload = {0x10, 0xA5, 0x00, 0x7F};  // start byte inside the payload too
  const Bytes frame = Frame(kSerialTypeBridge, payload);
  // The frame is 3 + 4 + 1 = 8 bytes, so split runs from 0 to 8. At both ends one of the two
  // chunks is empty, which the parser must accept as well.
  for (size_t split = 0; split <= frame.size(); ++split) {
    payloads.clear();
    SerialFrameParser parser = MakeParser();
    Feed(parser, Bytes(frame.begin(), frame.begin() + split));
    Feed(parser, Bytes(frame.begin() + split, frame.end()));
    ASSERT_EQ(payloads.size(), 1u) << "split at " << split;
    EXPECT_EQ(payloads[0], payload) << "split at " << split;
    EXPECT_EQ(parser.ChecksumErrors(), 0u);
  }
}

TEST_F(SerialParserTest, ForwardsOnlyGoodBridgeFramesFromAChunkWithGarbage) {
  const Bytes first = {0x01, 0x02};
  const Bytes ptz = {0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
  // 255 is the longest payload a nonzero length byte can announce.
  const Bytes last(255, 0x5A);
  Bytes badFrame = Frame(kSerialTypeBridge, {0x66, 0x77});
  badFrame.back() ^= 0x01;
  // The noise bytes between the frames avoid 0xA5, so none of them can open a frame.
  const Bytes chunk = Join({{0x00, 0x13, 0xFF},
                            Frame(kSerialTypeBridge, first),
                            {0x42},
                            Frame(kSerialTypePtz, ptz),
                            badFrame,
                            Frame(kSerialTypeBridge, last),
                            {0x99}});
  SerialFrameParser parser = MakeParser();
  testing::internal::CaptureStdout();
  Feed(parser, chunk);
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], first);
  EXPECT_EQ(payloads[1], last);
  EXPECT_EQ(parser.ChecksumErrors(), 1u);
  // A5 + 0 + 2 + 0x66 + 0x77 = 0x184; the frame carried 0x85 instead of 0x84.
  EXPECT_EQ(console, "Checksum error: 84 - 85\n");
}

TEST_F(SerialParserTest, AGoodPtzFrameIsCheckedButNotForwarded) {
  SerialFrameParser parser = MakeParser();
  Feed(parser, Frame(kSerialTypePtz, {0x01, 0x02, 0x03}));
  // Empty payloads would also fit a frame rejected for its checksum; the zero error count below
  // rules that out.
  EXPECT_TRUE(payloads.empty());
  EXPECT_EQ(parser.ChecksumErrors(), 0u);
}

TEST_F(SerialParserTest, LengthZeroTakes256PayloadBytes) {
  Bytes body(256);
  // 37 is odd, so i * 37 modulo 256 takes each byte value once.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 37);  // holds 0xA5 bytes too
  // Type and length are 0 and add nothing. The body sums to 32640, low byte 0x80, so the checksum
  // ends as 0x25.
  uint8_t checksum = 0xA5;
  for (uint8_t b : body) checksum = static_cast<uint8_t>(checksum + b);
  const Bytes longFrame = Join({{0xA5, 0x00, 0x00}, body, {checksum}});
  const Bytes after = {0x31, 0x32};
  SerialFrameParser parser = MakeParser();
  Feed(parser, Join({longFrame, Frame(kSerialTypeBridge, after)}));
  EXPECT_EQ(parser.ChecksumErrors(), 0u);
  // The length byte says 0, so nothing is handed on; the frame after it is found intact.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_TRUE(payloads[0].empty());
  EXPECT_EQ(payloads[1], after);
}

TEST_F(SerialParserTest, RecordsEveryChunkAndEachChecksumError) {
  SerialDiagnostics d;
  d.rawInputPath = dir + "/parse2.bin";
  d.checksumLogPath = dir + "/parse1.txt";
  SerialFrameParser parser = MakeParser(d);
  const Bytes previous = {0x01, 0x02, 0x03};
  Bytes bad = Frame(kSerialTypeBridge, {0x33});
  bad.back() = 0x00;
  // 8 zeros, a 6-byte good frame and the 5-byte bad one. The bad frame's sum is A5 + 0 + 1 + 33 =
  // D9, but it carries 0.
  const Bytes chunk = Join({{0, 0, 0, 0, 0, 0, 0, 0}, Frame(kSerialTypeBridge, {0x10, 0x20}), bad});
  ASSERT_EQ(chunk.size(), 19u);
  testing::internal::CaptureStdout();
  Feed(parser, previous);
  Feed(parser, chunk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checksum error: d9 - 0\n");

  const Bytes raw = Join({previous, chunk});
  EXPECT_EQ(ReadFile(d.rawInputPath), std::string(raw.begin(), raw.end()));
  // The current chunk is dumped first, with a line break after 16 bytes, then the previous chunk
  // below the === marker. The 3 in the length field matches the size of that previous chunk.
  EXPECT_EQ(ReadFile(d.checksumLogPath),
            "\r\nChecksum error: d9 - 0, length = 2 - 3 - 1, index=16 - 51\r\n"
            "00 00 00 00 00 00 00 00 a5 00 02 10 20 d7 a5 00 \r\n"
            "01 33 00 "
            "\r\n===\r\n"
            "01 02 03 ");
}

// "parse2.bin" never grows past its limit: before it would, it becomes "parse2.bin.1" (one earlier
// file is kept) and a new one starts. Chunks are never split, so together the two files hold the
// newest input.
TEST_F(SerialParserTest, TheRawInputFileRotatesAtItsLimit) {
  SerialDiagnostics d;
  d.rawInputPath = dir + "/parse2.bin";
  d.rawInputMaxBytes = 100;
  SerialFrameParser parser = MakeParser(d);
  std::string all;
  for (int i = 0; i < 40; ++i) {
    // Sizes cycle through 7 to 11 bytes, 360 in total. The first file stops at 97 because the next
    // 8 would make 105; the later ones stop at 98 and 99, and the last holds 66. So 99 + 66 = 165
    // bytes remain.
    const Bytes chunk(7 + i % 5, static_cast<uint8_t>('a' + i % 26));
    Feed(parser, chunk);
    all.append(chunk.begin(), chunk.end());
    EXPECT_LE(ReadFile(d.rawInputPath).size(), 100u) << "after chunk " << i;
    EXPECT_LE(ReadFile(d.rawInputPath + ".1").size(), 100u) << "after chunk " << i;
  }
  const std::string kept = ReadFile(d.rawInputPath + ".1") + ReadFile(d.rawInputPath);
  EXPECT_GT(kept.size(), 100u);
  EXPECT_EQ(kept, all.substr(all.size() - kept.size())) << "the newest input, in order";
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2u) << "one earlier file only";
}

TEST_F(SerialParserTest, KeepsAtMost1024BytesOfThePreviousChunk) {
  SerialDiagnostics d;
  d.checksumLogPath = dir + "/parse1.txt";
  SerialFrameParser parser = MakeParser(d);
  Feed(parser, Bytes(3000, 0x11));
  Bytes bad = Frame(kSerialTypeBridge, {0x01});
  bad.back() ^= 0xFF;
  Feed(parser, bad);
  const std::string log = ReadFile(d.checksumLogPath);
  // The log gives the chunk's full size, 3000, although the dump below is cut to 1024 bytes.
  EXPECT_NE(log.find("length = 0 - 3000 - 1"), std::string::npos) << log;
  const size_t marker = log.find("\r\n===\r\n");
  ASSERT_NE(marker, std::string::npos);
  // The marker is 7 characters long; what follows is the dump of the previous chunk, 3072 + 128 =
  // 3200 characters.
  const std::string dump = log.substr(marker + 7);
  EXPECT_EQ(dump.size(), 1024u * 3 + 1024u / 16 * 2);  // "11 " per byte, "\r\n" per 16
}

TEST_F(SerialParserTest, UnwritableDiagnosticFilesDoNotStopTheData) {
  std::filesystem::create_directory(dir + "/a_folder");
  struct Case {
    const char* name;
    std::string raw, log;
  };
  const Case cases[] = {
      {"missing folder", dir + "/missing/parse2.bin", dir + "/missing/parse1.txt"},
      {"path is a folder", dir + "/a_folder", dir + "/a_folder"},
  };
  for (const Case& c : cases) {
    payloads.clear();
    SerialFrameParser parser = MakeParser({c.raw, c.log});
    Bytes bad = Frame(kSerialTypeBridge, {0x05});
    bad.back() ^= 0x01;
    testing::internal::CaptureStdout();
    // The bad frame comes first, so the good one arrives only if parsing carries on after the
    // failed log write.
    Feed(parser, Join({bad, Frame(kSerialTypeBridge, {0x06})}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.ChecksumErrors(), 1u) << c.name;
    ASSERT_EQ(payloads.size(), 1u) << c.name;
    EXPECT_EQ(payloads[0], Bytes{0x06}) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

}  // namespace
}  // namespace orbelle
