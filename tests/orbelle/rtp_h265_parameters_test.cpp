// Profile/tier/level reading and merging, Base64, and the one-time SDP file capture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orbelle/gateway/H265Parameters.h"
#include "testsupport/files.h"

namespace orbelle {
namespace {

using Bytes = std::vector<uint8_t>;

// Parameter sets written by libx265 (ffmpeg -f lavfi -i testsrc=size=1280x720 -pix_fmt yuv420p
// -c:v libx265). ffprobe reports profile=Main level=93; ffmpeg's trace_headers filter reports
// profile_space 0, tier 0, profile_idc 1, compatibility flags 1 and 2, progressive_source and
// frame_only_constraint set, all other constraint bits 0. Both carry 00 00 03 inside the fields.
const Bytes kMainVps = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5d, 0x95, 0x98, 0x09};
const Bytes kMainSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                        0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5d, 0xa0, 0x02, 0x80, 0x80,
                        0x2d, 0x16, 0x59, 0x59, 0xa4, 0x93, 0x2b, 0xc0, 0x5a, 0x02, 0x00,
                        0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x32, 0x10};
const Bytes kPps = {0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40};
// Same encoder with -pix_fmt yuv420p10le -profile:v main10 -x265-params high-tier=1:level-idc=5.1:
// ffprobe reports profile="Main 10" level=153; trace_headers: tier 1, profile_idc 2, compatibility
// flag 2 only, the same two constraint bits.
const Bytes kMain10Vps = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x22, 0x20, 0x00, 0x00, 0x03, 0x00,
                          0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x99, 0x95, 0x98, 0x09};
const Bytes kMain10Sps = {0x42, 0x01, 0x01, 0x22, 0x20, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                          0x00, 0x03, 0x00, 0x99, 0xa0, 0x0a, 0x08, 0x0f, 0x13, 0x65, 0x95, 0x9a, 0x49, 0x32,
                          0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0x21};

// Base64 of the units above, from Python's base64 module.
const std::string kMainVps64 = "QAEMAf//AWAAAAMAkAAAAwAAAwBdlZgJ";
const std::string kMainSps64 = "QgEBAWAAAAMAkAAAAwAAAwBdoAKAgC0WWVmkkyvAWgIAAAMAAgAAAwAyEA==";
const std::string kPps64 = "RAHBcrRiQA==";
const std::string kMain10Vps64 = "QAEMAf//IiAAAAMAkAAAAwAAAwCZlZgJ";
const std::string kMain10Sps64 = "QgEBIiAAAAMAkAAAAwAAAwCZoAoIDxNllZpJMrwFoCAAAAMAIAAAAwMh";

// progressive_source_flag and frame_only_constraint_flag: bits 47 and 44 of the 48.
constexpr uint64_t kProgressiveFrameOnly = 0x900000000000ull;

struct PtlCase {
  std::string name;
  Bytes nal;
  int space, tier, profile;
  uint32_t compatibility;
  uint64_t constraints;
  int level;
};

void PrintTo(const PtlCase& c, std::ostream* os) {
  *os << c.name;
}

class ProfileTierLevelFromEncoder : public ::testing::TestWithParam<PtlCase> {};

TEST_P(ProfileTierLevelFromEncoder, MatchesWhatFfmpegReports) {
  const PtlCase& c = GetParam();
  ProfileTierLevel ptl;
  ASSERT_TRUE(ReadProfileTierLevel(c.nal.data(), c.nal.size(), &ptl));
  EXPECT_EQ(ptl.profileSpace, c.space);
  EXPECT_EQ(ptl.tierFlag, c.tier);
  EXPECT_EQ(ptl.profileId, c.profile);
  EXPECT_EQ(ptl.compatibilityFlags, c.compatibility);
  EXPECT_EQ(ptl.constraintFlags, c.constraints);
  EXPECT_EQ(ptl.levelId, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Units, ProfileTierLevelFromEncoder,
    ::testing::Values(PtlCase{"MainVps", kMainVps, 0, 0, 1, 0x60000000u, kProgressiveFrameOnly, 93},
                      PtlCase{"MainSps", kMainSps, 0, 0, 1, 0x60000000u, kProgressiveFrameOnly, 93},
                      PtlCase{"Main10Vps", kMain10Vps, 0, 1, 2, 0x20000000u, kProgressiveFrameOnly, 153},
                      PtlCase{"Main10Sps", kMain10Sps, 0, 1, 2, 0x20000000u, kProgressiveFrameOnly, 153}),
    [](const ::testing::TestParamInfo<PtlCase>& info) { return info.param.name; });

TEST(ProfileTierLevelTest, EmulationBytesAreRemovedBeforeReading) {
  // An SPS whose fields are all ones except zero runs that force emulation bytes into the middle
  // of the compatibility flags and just before the level.
  const Bytes sps = {0x42,         0x01, 0x01,                    // header, VPS id / sub-layers / nesting
                     0b01'1'00011,                                // space 1, tier 1, profile 3
                     0x00,         0x00, 0x03, 0x01, 0xFF,        // compatibility 0x000001FF
                     0xFF,         0xFF, 0xFF, 0xFF, 0x00, 0x00,  // constraints 0xFFFFFFFF0000
                     0x03,         0x02,                          // level 2 after the emulation byte
                     0x80};
  ProfileTierLevel ptl;
  ASSERT_TRUE(ReadProfileTierLevel(sps.data(), sps.size(), &ptl));
  EXPECT_EQ(ptl.profileSpace, 1);
  EXPECT_EQ(ptl.tierFlag, 1);
  EXPECT_EQ(ptl.profileId, 3);
  EXPECT_EQ(ptl.compatibilityFlags, 0x000001FFu);
  EXPECT_EQ(ptl.constraintFlags, 0xFFFFFFFF0000ull);
  EXPECT_EQ(ptl.levelId, 2);
}

TEST(ProfileTierLevelTest, RejectsShortUnitsAndOtherTypes) {
  ProfileTierLevel untouched;
  untouched.levelId = 77;
  // With emulation bytes the VPS needs 21 bytes to reach the end of its level field.
  for (size_t length = 0; length < 21; ++length) {
    ProfileTierLevel ptl = untouched;
    EXPECT_FALSE(ReadProfileTierLevel(kMainVps.data(), length, &ptl)) << length;
    EXPECT_EQ(ptl.levelId, 77);
  }
  ProfileTierLevel ptl;
  EXPECT_TRUE(ReadProfileTierLevel(kMainVps.data(), 21, &ptl));
  EXPECT_EQ(ptl.levelId, 93);
  for (size_t length = 0; length < 18; ++length) {
    EXPECT_FALSE(ReadProfileTierLevel(kMainSps.data(), length, &ptl)) << length;
  }
  EXPECT_FALSE(ReadProfileTierLevel(kPps.data(), kPps.size(), &ptl));
  Bytes notVps = kMainVps;
  notVps[0] = 0x26;  // an IDR slice header with the VPS body
  EXPECT_FALSE(ReadProfileTierLevel(notVps.data(), notVps.size(), &ptl));
}

struct MergeCase {
  std::string name;
  ProfileTierLevel into, newer, expected;
};

ProfileTierLevel Ptl(int space, int tier, int profile, uint32_t compatibility, uint64_t constraints,
                     int level) {
  ProfileTierLevel p;
  p.profileSpace = space;
  p.tierFlag = tier;
  p.profileId = profile;
  p.compatibilityFlags = compatibility;
  p.constraintFlags = constraints;
  p.levelId = level;
  return p;
}

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name;
}

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, Merges) {
  const MergeCase& c = GetParam();
  ProfileTierLevel into = c.into;
  MergeProfileTierLevel(&into, c.newer);
  EXPECT_EQ(into.profileSpace, c.expected.profileSpace);
  EXPECT_EQ(into.tierFlag, c.expected.tierFlag);
  EXPECT_EQ(into.profileId, c.expected.profileId);
  EXPECT_EQ(into.compatibilityFlags, c.expected.compatibilityFlags);
  EXPECT_EQ(into.constraintFlags, c.expected.constraintFlags);
  EXPECT_EQ(into.levelId, c.expected.levelId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTable,
    ::testing::Values(
        MergeCase{"IntoDefaults", ProfileTierLevel{}, Ptl(0, 0, 1, 0x60000000, 0x900000000000, 93),
                  Ptl(0, 0, 1, 0x60000000, 0x900000000000, 93)},
        // Higher tier arrives: its level wins even though it is lower.
        MergeCase{"HigherTierTakesItsLevel", Ptl(0, 0, 1, ~0u, 0xFFFFFFFFFFFF, 153),
                  Ptl(0, 1, 1, ~0u, 0xFFFFFFFFFFFF, 120), Ptl(0, 1, 1, ~0u, 0xFFFFFFFFFFFF, 120)},
        // Same or lower tier: the larger level stays; the tier never drops.
        MergeCase{"LowerTierKeepsLargerLevel", Ptl(0, 1, 2, ~0u, 0xFFFFFFFFFFFF, 120),
                  Ptl(0, 0, 1, ~0u, 0xFFFFFFFFFFFF, 153), Ptl(0, 1, 2, ~0u, 0xFFFFFFFFFFFF, 153)},
        MergeCase{"SameTierLargerLevelStays", Ptl(0, 0, 1, ~0u, 0xFFFFFFFFFFFF, 153),
                  Ptl(0, 0, 1, ~0u, 0xFFFFFFFFFFFF, 93), Ptl(0, 0, 1, ~0u, 0xFFFFFFFFFFFF, 153)},
        // Space always from the newer, even when smaller; flags ANDed; profile the larger.
        MergeCase{"SpaceFromNewerFlagsAnded", Ptl(3, 0, 4, 0x0000FFFF, 0x00FF00FF00FF, 10),
                  Ptl(1, 0, 2, 0x00FF00F0, 0x0F0F0F0F0F0F, 10),
                  Ptl(1, 0, 4, 0x000000F0, 0x000F000F000F, 10)}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(Base64Test, Rfc4648VectorsAndTheWholeAlphabet) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size()), out) << in;
  }
  const Bytes high = {0xFB, 0xFF, 0xBF, 0xFF, 0xFE};
  EXPECT_EQ(Base64Encode(high.data(), high.size()), "+/+///4=");  // as Python encodes it
  EXPECT_EQ(Base64Encode(kMainSps.data(), kMainSps.size()), kMainSps64);
}

class HevcCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_tempDir.Path().empty()); }

  static void Feed(HevcParameterCapture& capture, const Bytes& nal) {
    capture.OnNalUnit(nal.data(), nal.size());
  }

  std::string FileText() const { return testsupport::ReadFile(m_path); }
  bool FileExists() const { return std::filesystem::exists(m_path); }

  static std::string Expected(const std::string& fmtp, const std::string& vps, const std::string& sps) {
    return "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 " + fmtp + ";sprop-vps=" + vps +
           ";sprop-sps=" + sps + ";sprop-pps=" + kPps64 + "\r\n";
  }

  testsupport::TempDir m_tempDir{"orbelle_hevc_capture"};
  const std::filesystem::path m_dir = m_tempDir.Path();
  const std::string m_path = m_tempDir.File("sdp-hevc.txt");
};

const std::string kMainFmtp =
    "profile-space=0;profile-id=1;tier-flag=0;level-id=93;interop-constraints=900000000000";

TEST_F(HevcCaptureTest, EachNewFullSetRewritesTheFile) {
  HevcParameterCapture capture(m_path);
  Feed(capture, kMainVps);
  Feed(capture, kMainSps);
  EXPECT_FALSE(FileExists());
  EXPECT_EQ(capture.SdpText(), "");
  Feed(capture, kPps);
  const std::string expected = Expected(kMainFmtp, kMainVps64, kMainSps64);
  EXPECT_EQ(FileText(), expected);
  EXPECT_EQ(capture.SdpText(), expected);

  // The same set again leaves the file as it is.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(m_path, old);
  for (const Bytes* nal : {&kMainVps, &kMainSps, &kPps}) Feed(capture, *nal);
  EXPECT_EQ(std::filesystem::last_write_time(m_path), old);

  // Parameters that differ replace it.
  Feed(capture, kMain10Vps);
  Feed(capture, kMain10Sps);
  Feed(capture, kPps);
  const std::string main10 =
      Expected("profile-space=0;profile-id=2;tier-flag=1;level-id=153;interop-constraints=900000000000",
               kMain10Vps64, kMain10Sps64);
  EXPECT_EQ(capture.SdpText(), main10);
  EXPECT_EQ(FileText(), main10);
}

// The file outlives the program: one left by another camera must not be announced for this one.
TEST_F(HevcCaptureTest, AFileFromAnotherCameraIsReplaced) {
  const std::string other = Expected(kMainFmtp, kMain10Vps64, kMainSps64);
  { std::ofstream(m_path, std::ios::binary) << other; }
  HevcParameterCapture capture(m_path);
  for (const Bytes* nal : {&kMainVps, &kMainSps, &kPps}) Feed(capture, *nal);
  EXPECT_EQ(FileText(), Expected(kMainFmtp, kMainVps64, kMainSps64));
  EXPECT_FALSE(std::filesystem::exists(m_path + ".new")) << "no file is left beside it";
}

TEST_F(HevcCaptureTest, RestartCollectsTheNextCamerasSetAfterAPrefixSei) {
  HevcParameterCapture capture(m_path);
  for (const Bytes* nal : {&kMainVps, &kMainSps, &kPps}) Feed(capture, *nal);
  Feed(capture, Bytes{0x4E, 0x01, 0x05, 0x10});  // prefix SEI: capture stops
  ASSERT_TRUE(capture.Stopped());
  capture.Restart();
  EXPECT_FALSE(capture.Stopped());
  EXPECT_EQ(capture.SdpText(), "") << "nothing of the last camera's set remains";
  for (const Bytes* nal : {&kMain10Vps, &kMain10Sps, &kPps}) Feed(capture, *nal);
  EXPECT_EQ(FileText(),
            Expected("profile-space=0;profile-id=2;tier-flag=1;level-id=153;interop-constraints=900000000000",
                     kMain10Vps64, kMain10Sps64));
}

TEST_F(HevcCaptureTest, VpsResetsTheMergedValuesAndSpsMergesIntoThem) {
  HevcParameterCapture capture(m_path);
  // Main 10 VPS, then the Main SPS merged into it: tier, level and profile stay the larger,
  // compatibility flags keep only flag 2.
  Feed(capture, kMain10Vps);
  Feed(capture, kMainSps);
  Feed(capture, kPps);
  EXPECT_EQ(FileText(),
            Expected("profile-space=0;profile-id=2;tier-flag=1;level-id=153;interop-constraints=900000000000",
                     kMain10Vps64, kMainSps64));
  // A new VPS starts from the defaults again: nothing of Main 10 remains.
  Feed(capture, kMainVps);
  Feed(capture, kMainSps);
  Feed(capture, kPps);
  EXPECT_EQ(capture.SdpText(), Expected(kMainFmtp, kMainVps64, kMainSps64));
}

TEST_F(HevcCaptureTest, NothingIsWrittenWithoutVpsAndSps) {
  HevcParameterCapture capture(m_path);
  Feed(capture, kPps);
  Feed(capture, kMainVps);
  Feed(capture, kPps);
  EXPECT_FALSE(FileExists());
  EXPECT_EQ(capture.SdpText(), "");
  HevcParameterCapture other(m_path);
  Feed(other, kMainSps);
  Feed(other, kPps);
  EXPECT_FALSE(FileExists());
}

TEST_F(HevcCaptureTest, PrefixSeiStopsTheCapture) {
  HevcParameterCapture capture(m_path);
  Feed(capture, kMainVps);
  Feed(capture, kMainSps);
  EXPECT_FALSE(capture.Stopped());
  Feed(capture, Bytes{0x4E, 0x01, 0x05, 0x10});  // prefix SEI, type 39
  EXPECT_TRUE(capture.Stopped());
  Feed(capture, kPps);
  EXPECT_FALSE(FileExists());
  EXPECT_EQ(capture.SdpText(), "");
}

TEST_F(HevcCaptureTest, SuffixSeiDoesNotStop) {
  HevcParameterCapture capture(m_path);
  Feed(capture, Bytes{0x50, 0x01, 0x05, 0x10});  // suffix SEI, type 40
  EXPECT_FALSE(capture.Stopped());
}

TEST_F(HevcCaptureTest, TextTooLargeForTheSdpIsNotWritten) {
  HevcParameterCapture capture(m_path);
  Feed(capture, kMainVps);
  Feed(capture, kMainSps);
  Bytes bigPps = {0x44, 0x01};
  bigPps.resize(200, 0x55);  // 268 Base64 characters push the text past the limit
  Feed(capture, bigPps);
  EXPECT_GT(capture.SdpText().size(), HevcParameterCapture::kMaxSdpFileBytes);
  EXPECT_FALSE(FileExists());
  Feed(capture, kPps);  // a normal PPS later still gets written
  EXPECT_EQ(FileText(), Expected(kMainFmtp, kMainVps64, kMainSps64));
}

TEST_F(HevcCaptureTest, UncreatableFileIsSkipped) {
  HevcParameterCapture capture((m_dir / "missing" / "sdp-hevc.txt").string());
  for (const Bytes* nal : {&kMainVps, &kMainSps, &kPps}) Feed(capture, *nal);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
  EXPECT_FALSE(capture.SdpText().empty());
}

}  // namespace
}  // namespace orbelle
