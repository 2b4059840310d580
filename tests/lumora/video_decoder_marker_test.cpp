// The "ffmpeg" marker beside the engine library sends H.264 and H.265 to the combined decoder
// (videodec). The choice is made once per process, by the first decoder, so this program puts the
// marker in place before it makes one. Holds the marker lock: the file goes into the library folder
// every test program shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lumora/Lumora.h"
#include "platform/paths.h"
#include "player_log_capture.h"
#include "video_fixture.h"

namespace {

using qorsim::VideoCodec;
using vtest::Bytes;

std::string MarkerPath() {
  return plat::JoinPath(plat::ModuleDirOf(reinterpret_cast<const void*>(&CLumora::Initialize)), "ffmpeg");
}

TEST(VideoDecoderMarkerTest, WithTheMarkerBothCodecsGoThroughVideodec) {
  const std::string marker = MarkerPath();
  std::ofstream(marker) << "";
  ASSERT_TRUE(plat::FileExists(marker)) << marker;
  PlayerLogCapture log;
  auto rig = std::make_unique<vtest::DecoderRig>();
  std::remove(marker.c_str());
  EXPECT_EQ(rig->decoder.Choice(), DecoderChoice::kFfmpeg);
  EXPECT_EQ(log.Count("Hevc Using ffmpeg opensource decoder lib"), 1);
  EXPECT_EQ(log.LevelOf("Hevc Using ffmpeg opensource decoder lib"), 2);
  EXPECT_EQ(log.Count("Hevc Using hisi decoder lib"), 0);
  EXPECT_FALSE(rig->decoder.HasHevcDecoder()) << "no HiSilicon decoder is made";

  // One stream switching codec, as a camera does: H.265, then H.264, then H.265 again.
  const int w = 352, h = 288;
  const std::vector<Bytes> hevc = vtest::CameraFrames(VideoCodec::kH265, w, h, 12);
  const std::vector<Bytes> avc = vtest::CameraFrames(VideoCodec::kH264, w, h, 12);
  const std::vector<Bytes> hevcRef = vtest::FfmpegPictures(hevc, true, w, h);
  const std::vector<Bytes> avcRef = vtest::FfmpegPictures(avc, false, w, h);
  const std::vector<const std::vector<Bytes>*> runs = {&hevc, &avc, &hevc};
  const std::vector<const std::vector<Bytes>*> refs = {&hevcRef, &avcRef, &hevcRef};
  size_t at = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    for (size_t i = 0; i < runs[r]->size(); ++i, ++at) {
      rig->Feed((*runs[r])[i]);
      ASSERT_EQ(rig->player.pictures.size(), at + 1) << "run " << r << " frame " << i;
      ASSERT_TRUE(rig->player.pictures[at].i420 == (*refs[r])[i]) << "run " << r << " frame " << i;
    }
  }
  const CVideoDecoder::Counts n = rig->decoder.GetCounts();
  EXPECT_EQ(n.videodec, 36u);
  EXPECT_EQ(n.hisi, 0u);
  EXPECT_EQ(n.h264dec, 0u);

  // Later decoders keep the process's choice without a second log line.
  vtest::DecoderRig second;
  EXPECT_EQ(second.decoder.Choice(), DecoderChoice::kFfmpeg);
  EXPECT_EQ(log.Count("Hevc Using ffmpeg opensource decoder lib"), 1);
}

}  // namespace
