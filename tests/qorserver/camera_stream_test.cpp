// Simulated cameras end to end: real encoded video reassembled from the wire equals the camera's
// reference record byte for byte (also through 10 % loss with Reed-Solomon repair), the record
// decodes with ffmpeg to the frames the camera drew, and the faults show on the wire.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "../../qorserver/src/media/TestPattern.h"
#include "camera_test_support.h"
#include "qorserver/Simulator.h"
#include "sim_test_support.h"

namespace {

using camtest::Bytes;
using camtest::CameraTest;
using camtest::Channel;
using camtest::Drain;
using camtest::EnlargeReceiveBuffer;
using camtest::TempDir;
using simtest::Udp;

// Compares reassembled frames with the reference list and stream; returns how many matched.
size_t MatchReference(const std::map<unsigned, Bytes>& frames, const std::vector<camtest::RefFrame>& list,
                      const Bytes& stream) {
  size_t at = 0, matched = 0;
  for (const auto& ref : list) {
    auto it = frames.find(ref.firstSeq);
    if (it != frames.end()) {
      EXPECT_EQ(ref.length, it->second.size()) << "frame at sequence " << ref.firstSeq;
      EXPECT_TRUE(at + ref.length <= stream.size() &&
                  std::equal(it->second.begin(), it->second.end(), stream.begin() + static_cast<long>(at)))
          << "frame at sequence " << ref.firstSeq << " differs from the reference stream";
      ++matched;
    }
    at += ref.length;
  }
  EXPECT_EQ(stream.size(), at) << "the frame list accounts for the whole elementary stream";
  return matched;
}

TEST_F(CameraTest, TwentySecondsOf1080pH264MatchTheReferenceThroughLossAndRsRepair) {
  const std::string dir = TempDir("ref1080");
  auto clean = Channel(0, qorsim::VideoCodec::kH264, 7, 4000);
  clean.rsParity = 5;
  clean.xorParity = true;
  clean.referenceDir = dir;
  auto lossy = clean;
  lossy.id = 1;
  lossy.name = "lossy";
  lossy.faults.lossPercent = 10;
  lossy.faults.seed = 7;
  Start({clean, lossy});

  Udp a, b;
  EnlargeReceiveBuffer(a);
  EnlargeReceiveBuffer(b);
  std::vector<Bytes> gotA, gotB;
  const int idA = Assign(0, a), idB = Assign(1, b);
  std::thread other([&] { gotB = Capture(1, idB, b, 20000); });
  gotA = Capture(0, idA, a, 20000);
  other.join();
  const std::string baseA = Info(0).referenceBase, baseB = Info(1).referenceBase;
  sim_->Stop();  // the cameras stop; what they sent last is still queued
  Drain(a, &gotA);
  Drain(b, &gotB);
  ASSERT_FALSE(baseA.empty());

  // Lossless: every frame of the record arrived, the concatenation is the elementary stream.
  const auto listA = camtest::ReadFrameList(baseA + ".frames.txt");
  const Bytes esA = camtest::ReadFile(baseA + ".h264");
  // 20 s at 25 fps; a slow (sanitizer) build encodes fewer, and what it sent must still match.
  ASSERT_GT(listA.size(), 50u);
  camtest::Capture capA = camtest::Sort(gotA);
  const auto framesA = camtest::Reassemble(capA, nullptr);
  Bytes joined;
  for (const auto& [seq, f] : framesA) joined.insert(joined.end(), f.begin(), f.end());
  EXPECT_EQ(listA.size(), framesA.size());
  EXPECT_TRUE(joined == esA) << "reassembled " << joined.size() << " bytes, reference " << esA.size();

  // 10 % loss: the test's own RS repair, then the same comparison frame by frame.
  const auto listB = camtest::ReadFrameList(baseB + ".frames.txt");
  const Bytes esB = camtest::ReadFile(baseB + ".h264");
  camtest::Capture capB = camtest::Sort(gotB);
  const size_t sentB = capB.video.rbegin()->first + 1;
  const double lossRate = 1.0 - static_cast<double>(capB.video.size()) / static_cast<double>(sentB);
  EXPECT_NEAR(0.10, lossRate, 0.02) << "video packets lost on the wire";
  camtest::Repair repair = camtest::RepairWithRs(&capB);
  const auto framesB = camtest::Reassemble(capB, &repair);
  const size_t matched = MatchReference(framesB, listB, esB);
  // With 5 parity packets per 10, a group is lost only when 6 of its 15 packets are (about 0.2 %).
  EXPECT_GT(static_cast<size_t>(repair.rebuilt), sentB / 20);
  EXPECT_LE(repair.unrepairable, std::max(2, repair.groups / 100));
  EXPECT_GE(matched * 100, listB.size() * 97) << "frames whole after repair";
  std::printf(
      "[ info ] %zu frames; loss %.1f %%: %d packets rebuilt, %d of %d groups beyond repair, %zu/%zu "
      "frames whole\n",
      listA.size(), lossRate * 100, repair.rebuilt, repair.unrepairable, repair.groups, matched,
      listB.size());
}

TEST_F(CameraTest, ReferenceStreamsDecodeWithFfmpegToTheFramesTheCameraDrew) {
  struct Case {
    qorsim::VideoCodec codec;
    int resolutionClass;
    const char* ext;
    const char* codecName;
    const char* size;
  };
  const Case cases[] = {{qorsim::VideoCodec::kH264, 3, ".h264", "h264", "352,288"},
                        {qorsim::VideoCodec::kH265, 2, ".h265", "hevc", "320,240"},
                        {qorsim::VideoCodec::kJpeg, 1, ".mjpeg", "mjpeg", "176,144"}};
  const std::string dir = TempDir("decode");
  std::vector<qorsim::ChannelConfig> channels;
  for (int i = 0; i < 3; ++i) {
    channels.push_back(Channel(i, cases[i].codec, cases[i].resolutionClass, 512));
    channels.back().keyFrameInterval = 10;
    channels.back().referenceDir = dir;
  }
  Start(channels);
  Udp udp[3];
  int ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = Assign(i, udp[i]);
  std::thread t1([&] { Capture(1, ids[1], udp[1], 3000); });
  std::thread t2([&] { Capture(2, ids[2], udp[2], 3000); });
  Capture(0, ids[0], udp[0], 3000);
  t1.join();
  t2.join();
  std::string bases[3];
  for (int i = 0; i < 3; ++i) bases[i] = Info(i).referenceBase;
  sim_->Stop();
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.codecName);
    const auto list = camtest::ReadFrameList(bases[i] + ".frames.txt");
    ASSERT_GT(list.size(), 20u);
    const std::string file = bases[i] + c.ext;
    const std::string probe = camtest::Run(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
        file);
    EXPECT_EQ(std::string(c.codecName) + "," + c.size + "," + std::to_string(list.size()) + "\n", probe);
    // Every decoded picture carries the number of the frame the list says was sent.
    int w = 0, h = 0;
    ASSERT_TRUE(qorsim::ResolutionClassSize(c.resolutionClass, &w, &h));
    const std::string gray = bases[i] + ".gray";
    camtest::Run("ffmpeg -v error -y -i " + file + " -f rawvideo -pix_fmt gray " + gray);
    const Bytes pixels = camtest::ReadFile(gray);
    const size_t frameSize = static_cast<size_t>(w) * static_cast<size_t>(h);
    ASSERT_EQ(list.size() * frameSize, pixels.size());
    for (size_t f = 0; f < list.size(); ++f) {
      uint32_t number = 0;
      ASSERT_TRUE(qorsim::ReadTestPatternNumber(pixels.data() + f * frameSize, w, w, h, &number))
          << "frame " << f;
      EXPECT_EQ(list[f].number, number) << "frame " << f;
      EXPECT_EQ(list[f].key, c.codec == qorsim::VideoCodec::kJpeg || list[f].number % 10 == 0);
    }
  }
}

}  // namespace
