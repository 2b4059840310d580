// Video encoders checked from outside: ffprobe names the codec, size and frame count, ffmpeg
// decodes the stream, and the frame number read back from every decoded picture must match.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../../qorserver/src/media/TestPattern.h"
#include "../../qorserver/src/media/VideoEncoder.h"
#include "media_tools.h"

namespace {

using qorsim::VideoCodec;
using qorsim::VideoFormat;

// One encoder setup for the stream test, which encodes numbered test pictures, checks each coded
// frame's structure, then writes the joined stream to a scratch file. The outside tools must
// identify and decode that file, and the number in each decoded picture must match the one
// encoded. The remaining tests in the file call the encoder directly for bitrate, repeatability
// and refused formats.
struct VideoCase {
  VideoCodec codec;
  int width, height, fps, kbps, keyInterval, frames;
  int threads = 1;
};

std::string Describe(const VideoCase& c) {
  const char* name = c.codec == VideoCodec::kH264 ? "h264" : c.codec == VideoCodec::kH265 ? "hevc" : "mjpeg";
  return std::string(name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
         std::to_string(c.kbps) + "kbps key/" + std::to_string(c.keyInterval) + " threads " +
         std::to_string(c.threads);
}

// GoogleTest picks this up by argument type, so a failing case is shown with its description.
void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << Describe(c);
}

// The codec names as ffprobe prints them; it reports H.265 as hevc.
const char* ProbeName(VideoCodec codec) {
  return codec == VideoCodec::kH264 ? "h264" : codec == VideoCodec::kH265 ? "hevc" : "mjpeg";
}

// H.264 keeps the unit type in the low five bits, where 7 and 8 are the sequence and picture
// parameter sets: 0x67 gives 7. H.265 keeps it in bits 1-6, where 32 to 34 are the video, sequence
// and picture sets: 0x40 gives 32.
bool IsParameterSet(VideoCodec codec, uint8_t header) {
  if (codec == VideoCodec::kH264) return (header & 0x1F) == 7 || (header & 0x1F) == 8;
  const int type = (header >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}
// Coded picture data is type 1 to 5 in H.264 and, in H.265, type 0 to 21. Supplementary units fall
// outside both ranges and are ignored by the caller.
bool IsSlice(VideoCodec codec, uint8_t header) {
  if (codec == VideoCodec::kH264) return (header & 0x1F) >= 1 && (header & 0x1F) <= 5;
  return ((header >> 1) & 0x3F) <= 21;
}
// An IDR picture lets a decoder start without earlier frames. It is type 5 in H.264, as in 0x65,
// and 19 or 20 in H.265, as in 0x26.
bool IsIdrSlice(VideoCodec codec, uint8_t header) {
  if (codec == VideoCodec::kH264) return (header & 0x1F) == 5;
  const int type = (header >> 1) & 0x3F;
  return type == 19 || type == 20;
}

class VideoStreamTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoStreamTest, DecodesToNumberedPicturesWithKeyFramesOnSchedule) {
  const VideoCase& c = GetParam();
  SCOPED_TRACE(Describe(c));
  mediatest::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string error;
  VideoFormat format{c.codec, c.width, c.height, c.fps, c.kbps, c.keyInterval, c.threads};
  auto encoder = qorsim::OpenVideoEncoder(format, &error);
  ASSERT_NE(encoder, nullptr) << error;

  // Numbers start away from zero so a decoder's first picture is not mistaken for a blank code.
  const uint32_t first = 1000;
  std::vector<uint8_t> stream;
  for (int i = 0; i < c.frames; ++i) {
    qorsim::EncodedFrame frame;
    ASSERT_TRUE(encoder->Encode(first + i, &frame, &error)) << error;
    EXPECT_EQ(frame.number, first + i);
    ASSERT_FALSE(frame.bytes.empty());
    // The schedule counts frames since the encoder was opened, not frame numbers: with an interval
    // of 12, keys are 1000, 1012 and 1024. A JPEG picture stands alone, so it always counts as a
    // key.
    const bool wantKey = c.codec == VideoCodec::kJpeg || i % c.keyInterval == 0;
    EXPECT_EQ(frame.key, wantKey) << "frame " << i;
    if (c.codec == VideoCodec::kJpeg) {
      ASSERT_GE(frame.bytes.size(), 4u);
      // A JPEG image opens with the marker FF D8 and closes with FF D9.
      EXPECT_EQ(frame.bytes[0], 0xFF);
      EXPECT_EQ(frame.bytes[1], 0xD8);
      EXPECT_EQ(frame.bytes[frame.bytes.size() - 2], 0xFF);
      EXPECT_EQ(frame.bytes.back(), 0xD9);
    } else {
      // Key frames carry their parameter sets before the first slice; other frames only slices.
      bool sawSlice = false, paramsBeforeSlice = false, idr = false, nonIdrSlice = false;
      for (const auto& nal : mediatest::SplitAnnexB(frame.bytes)) {
        const uint8_t h = frame.bytes[nal.offset];
        // Parameter sets count only ahead of the first slice, because a decoder needs them before
        // it can read one.
        if (IsParameterSet(c.codec, h) && !sawSlice) paramsBeforeSlice = true;
        if (IsSlice(c.codec, h)) {
          sawSlice = true;
          (IsIdrSlice(c.codec, h) ? idr : nonIdrSlice) = true;
        }
      }
      EXPECT_TRUE(sawSlice) << "frame " << i;
      EXPECT_EQ(paramsBeforeSlice, wantKey) << "frame " << i;
      EXPECT_EQ(idr, wantKey) << "frame " << i;
      // Together with the check above, this rules out a frame that mixes IDR and other slices,
      // while still allowing a picture to be cut into several slices.
      EXPECT_EQ(nonIdrSlice, !wantKey) << "frame " << i;
    }
    // Start codes, or the JPEG markers, separate the frames, so plain joining gives a raw stream
    // without a container.
    stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
  }

  const std::string ext = c.codec == VideoCodec::kH264   ? "h264"
                          : c.codec == VideoCodec::kH265 ? "h265"
                                                         : "mjpeg";
  const std::string file = dir.File("stream." + ext);
  ASSERT_TRUE(mediatest::WriteFile(file, stream));
  const std::string inputFormat = c.codec == VideoCodec::kJpeg ? "mjpeg" : "";
  // The fields come back in the order codec, width, height, frames. The frame count is obtained by
  // decoding, so a frame the decoder drops makes it differ.
  EXPECT_EQ(mediatest::Probe("codec_name,width,height,nb_read_frames", file, inputFormat),
            std::string(ProbeName(c.codec)) + "," + std::to_string(c.width) + "," + std::to_string(c.height) +
                "," + std::to_string(c.frames));

  // Gray output is one byte of luma per pixel with no padding, which is the plane the number is
  // read from. Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate.
  const std::string gray = dir.File("gray.raw");
  int status = 0;
  const std::string log = mediatest::Run(
      "ffmpeg -nostdin -v error " + (inputFormat.empty() ? "" : "-f " + inputFormat + " ") + "-i '" + file +
          "' -fps_mode passthrough -f rawvideo -pix_fmt gray -y '" + gray + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << log;
  const std::vector<uint8_t> pictures = mediatest::ReadFile(gray);
  const size_t pictureSize = static_cast<size_t>(c.width) * c.height;
  // Must hold before the loop steps through the file by picture size. Thirty pictures of 176x144
  // make 25344 * 30 = 760320 bytes.
  ASSERT_EQ(pictures.size(), pictureSize * c.frames);
  for (int i = 0; i < c.frames; ++i) {
    uint32_t number = 0;
    ASSERT_TRUE(
        qorsim::ReadTestPatternNumber(pictures.data() + i * pictureSize, c.width, c.width, c.height, &number))
        << "decoded picture " << i << " has no readable number";
    // Matching by position also shows that pictures leave the decoder in the order they were
    // encoded.
    EXPECT_EQ(number, first + i) << "decoded picture " << i;
  }
}

// Besides the sizes, the rows cover an interval of 1, where every frame is a key, and thread
// counts of 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoStreamTest,
                         ::testing::Values(VideoCase{VideoCodec::kH264, 176, 144, 15, 64, 10, 30},
                                           VideoCase{VideoCodec::kH264, 352, 288, 25, 256, 12, 30},
                                           VideoCase{VideoCodec::kH264, 1280, 720, 25, 1500, 8, 12},
                                           VideoCase{VideoCodec::kH264, 1920, 1088, 25, 3000, 7, 9},
                                           VideoCase{VideoCodec::kH264, 352, 288, 25, 256, 1, 5},
                                           VideoCase{VideoCodec::kH264, 1280, 720, 25, 1500, 10, 12, 2},
                                           VideoCase{VideoCodec::kH264, 704, 576, 25, 800, 10, 12, 0},
                                           VideoCase{VideoCodec::kH265, 176, 144, 15, 64, 10, 30},
                                           VideoCase{VideoCodec::kH265, 352, 288, 25, 256, 12, 30},
                                           VideoCase{VideoCodec::kH265, 1280, 720, 25, 1500, 5, 8},
                                           VideoCase{VideoCodec::kH265, 1920, 1088, 25, 3000, 4, 6},
                                           VideoCase{VideoCodec::kH265, 704, 576, 25, 800, 4, 9, 2},
                                           VideoCase{VideoCodec::kH265, 320, 240, 25, 300, 4, 9, 0},
                                           VideoCase{VideoCodec::kJpeg, 176, 144, 15, 64, 1, 20},
                                           VideoCase{VideoCodec::kJpeg, 352, 288, 25, 1000, 1, 20},
                                           VideoCase{VideoCodec::kJpeg, 1280, 720, 25, 4000, 1, 8},
                                           VideoCase{VideoCodec::kJpeg, 1920, 1088, 25, 8000, 1, 5}));

// Over two seconds the stream should spend roughly what it was given: rate control is on.
TEST(VideoRateTest, StreamSizeFollowsTheBitrate) {
  struct RateCase {
    VideoCodec codec;
    int kbps;
  };
  for (const RateCase& c : {RateCase{VideoCodec::kH264, 300}, RateCase{VideoCodec::kH264, 800},
                            RateCase{VideoCodec::kH265, 300}, RateCase{VideoCodec::kJpeg, 2000}}) {
    SCOPED_TRACE(std::string(ProbeName(c.codec)) + " " + std::to_string(c.kbps) + " kbit/s");
    std::string error;
    const int fps = 25, frames = 50;
    // A key interval of 25 puts two key frames into the 50 frames, so their larger size is part of
    // the measured rate.
    auto encoder = qorsim::OpenVideoEncoder({c.codec, 352, 288, fps, c.kbps, 25, 1}, &error);
    ASSERT_NE(encoder, nullptr) << error;
    size_t bytes = 0;
    for (int i = 0; i < frames; ++i) {
      qorsim::EncodedFrame frame;
      ASSERT_TRUE(encoder->Encode(i, &frame, &error)) << error;
      bytes += frame.bytes.size();
    }
    // Fifty frames at 25 fps last 2 seconds. A target of 300 kbit/s is 75000 bytes, and totals
    // between 37500 and 112500 pass.
    const double kbps = bytes * 8.0 / (frames / static_cast<double>(fps)) / 1000.0;
    EXPECT_GT(kbps, c.kbps * 0.5);
    EXPECT_LT(kbps, c.kbps * 1.5);
  }
}

TEST(VideoEncoderTest, SameFrameNumbersGiveTheSameStream) {
  for (VideoCodec codec : {VideoCodec::kH264, VideoCodec::kJpeg}) {
    std::string error;
    const VideoFormat f{codec, 352, 288, 25, 400, 5, 1};
    // Two separate encoders are stepped in turn, so state leaking from one to the other would show
    // as differing bytes, as would anything dependent on the clock.
    auto a = qorsim::OpenVideoEncoder(f, &error);
    auto b = qorsim::OpenVideoEncoder(f, &error);
    ASSERT_TRUE(a && b) << error;
    for (uint32_t n = 0; n < 6; ++n) {
      qorsim::EncodedFrame fa, fb;
      ASSERT_TRUE(a->Encode(n, &fa, &error) && b->Encode(n, &fb, &error)) << error;
      EXPECT_EQ(fa.bytes, fb.bytes) << ProbeName(codec) << " frame " << n;
    }
  }
}

TEST(VideoFormatCheckTest, RefusesWhatTheEncodersCannotDo) {
  struct Bad {
    VideoFormat format;
    std::string message;
  };
  // Each row departs from an acceptable format in its size or in one other field, and names the
  // start of the message expected for it.
  const Bad cases[] = {
      {{VideoCodec::kH264, 8192, 8192, 25, 512, 25, 1},
       "resolution 8192x8192 is over the H.264 encoder's limit of 4096x2304"},
      {{VideoCodec::kH264, 4096, 2560, 25, 512, 25, 1},
       "resolution 4096x2560 is over the H.264 encoder's limit of 4096x2304"},
      {{VideoCodec::kH265, 8704, 4320, 25, 512, 25, 1},
       "resolution 8704x4320 is over the H.265 encoder's limit of 8192x4320"},
      {{VideoCodec::kH264, 353, 288, 25, 512, 25, 1}, "odd width 353"},
      {{VideoCodec::kJpeg, 352, 289, 25, 512, 25, 1}, "odd height 289"},
      {{VideoCodec::kH264, 160, 120, 25, 512, 25, 1},
       "resolution 160x120 is under the smallest picture of 176x144"},
      {{VideoCodec::kH264, 352, 288, 0, 512, 25, 1}, "frame rate 0"},
      {{VideoCodec::kH264, 352, 288, 25, 0, 25, 1}, "bitrate 0"},
      {{VideoCodec::kH265, 352, 288, 25, 512, 0, 1}, "key frame interval 0"},
      {{VideoCodec::kH264, 352, 288, 25, 512, 25, -1}, "encoder threads -1"},
      {{static_cast<VideoCodec>(7), 352, 288, 25, 512, 25, 1}, "unknown video codec 7"},
  };
  for (const Bad& c : cases) {
    std::string error;
    EXPECT_FALSE(qorsim::CheckVideoFormat(c.format, &error)) << c.message;
    // Finding the text at position 0 makes this a prefix test, so the message may go on with
    // further detail.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    // Opening must refuse the same formats as the check does, by returning null.
    EXPECT_EQ(qorsim::OpenVideoEncoder(c.format, &error), nullptr) << c.message;
  }
  std::string error;
  // The limits are inclusive: exactly 4096x2304 passes, and so does a thread count of 0.
  EXPECT_TRUE(qorsim::CheckVideoFormat({VideoCodec::kH264, 4096, 2304, 60, 20000, 60, 0}, &error)) << error;
  // The low end passes too, with 1 for the frame rate, the bitrate and the key frame interval.
  EXPECT_TRUE(qorsim::CheckVideoFormat({VideoCodec::kH265, 704, 576, 1, 1, 1, 16}, &error)) << error;
}

}  // namespace
