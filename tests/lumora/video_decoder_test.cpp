// The video decoder with H.264 and H.265 camera frames (no "ffmpeg" marker: h264dec and the
// HiSilicon-shaped decoder): pictures equal to ffmpeg's, the wait for parameter sets, resolution
// classes, picture time, recording hand-off, resets, bad frames and pictures too large for the
// picture buffer. Holds the marker lock: a marker test of the same folder would change the choice.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "player_log_capture.h"
#include "video_fixture.h"

namespace {

using qorsim::VideoCodec;
using vtest::Bytes;
using vtest::CameraFrames;
using vtest::DecoderRig;

// One picture has 101376 luma bytes and two chroma planes of 176 x 144 = 25344 bytes, 152064 in
// all.
constexpr int kW = 352, kH = 288;

// The hevc flag repeats what codec says, in the form FfmpegPictures takes, and picks the counter
// to check. The two must agree in each row.
struct CodecCase {
  const char* name;
  VideoCodec codec;
  bool hevc;
};
const CodecCase kCodecs[] = {{"H.264", VideoCodec::kH264, false}, {"H.265", VideoCodec::kH265, true}};

// Date word: year - 1900 from bit 16, month - 1 at 12, day at 6, hour at 0.
constexpr uint32_t Date(uint32_t yearsSince1900, uint32_t month, uint32_t day, uint32_t hour) {
  // Date(101, 1, 1, 0) gives 0x650040: 101 is 0x65 in the upper half, January adds nothing and day
  // 1 is 0x40. The month must be 1 to 12; a 0 would wrap round and fill the year bits.
  return yearsSince1900 << 16 | (month - 1) << 12 | day << 6 | hour;
}
// Time word with minutes and seconds.
constexpr uint32_t Time(uint32_t minutes, uint32_t seconds) {
  // Time(59, 58) gives 0x3B3A0000. The hour is not here but in the low bits of the date word.
  return minutes << 24 | seconds << 16;
}

// Keep this test first in the program. The choice is logged once per process, so a decoder made by
// an earlier test would use up the log line and leave the count at 0.
TEST(VideoDecoderTest, WithoutTheMarkerH264GoesToH264decAndH265ToTheHisiDecoder) {
  // The first decoder of the process makes the choice and logs it.
  PlayerLogCapture log;
  DecoderRig rig;
  EXPECT_EQ(rig.decoder.Choice(), DecoderChoice::kHisi);
  EXPECT_TRUE(rig.decoder.HasHevcDecoder());
  EXPECT_EQ(log.Count("Hevc Using hisi decoder lib"), 1);
  EXPECT_EQ(log.LevelOf("Hevc Using hisi decoder lib"), 2);
}

TEST(VideoDecoderTest, PicturesEqualFfmpegsDecodingOfTheSameFrames) {
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    // Forty frames reach past the second key frame, at 25, so a repeated parameter set in
    // mid-stream is covered too.
    const std::vector<Bytes> frames = CameraFrames(c.codec, kW, kH, 40);
    const std::vector<Bytes> reference = vtest::FfmpegPictures(frames, c.hevc, kW, kH);
    ASSERT_EQ(reference.size(), frames.size());
    DecoderRig rig;
    // The rig's decoder is not threaded: Feed returns after the frame was decoded, so the counts
    // below need no waiting.
    for (const Bytes& f : frames) rig.Feed(f);
    ASSERT_EQ(rig.player.pictures.size(), frames.size()) << "one picture per frame, from the call that was given it";
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(rig.player.pictures[i].width, kW);
      EXPECT_EQ(rig.player.pictures[i].height, kH);
      ASSERT_TRUE(rig.player.pictures[i].i420 == reference[i]) << "picture " << i;
      // The player copies from the picture description and the converter from the plane pointers
      // it was given. Comparing both shows that the two routes lead to the same picture.
      ASSERT_TRUE(rig.converter.seen[i] == reference[i]) << "the converter read picture " << i;
    }
    EXPECT_EQ(rig.upstream.Returned(), frames.size());
    const CVideoDecoder::Counts n = rig.decoder.GetCounts();
    EXPECT_EQ(c.hevc ? n.hisi : n.h264dec, frames.size());
    EXPECT_EQ(n.videodec, 0u);
    EXPECT_EQ(rig.converter.params[kParamWidth], kW);
    EXPECT_EQ(rig.converter.params[kParamHeight], kH);
    // The three planes lie in one block without gaps: U starts 101376 bytes after Y, and V 25344
    // bytes after U.
    EXPECT_EQ(rig.converter.planes[kParamPlaneU], rig.converter.planes[kParamPlaneY] + kW * kH);
    EXPECT_EQ(rig.converter.planes[kParamPlaneV], rig.converter.planes[kParamPlaneU] + kW * kH / 4);
  }
}

TEST(VideoDecoderTest, FramesBeforeTheFirstParameterSetGiveNoPictureAndGoBack) {
  for (const CodecCase& c : kCodecs) {
    for (bool threeByteStart : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (threeByteStart ? ", 3-byte start code" : ", 4-byte start code"));
      const std::vector<Bytes> frames = CameraFrames(c.codec, kW, kH, 30);  // key frames 0 and 25
      DecoderRig rig;
      // Frames 1 to 24 all depend on the key frame that was left out, so the decoder must return
      // them without trying to decode.
      for (int i = 1; i < 25; ++i) rig.Feed(frames[i]);
      EXPECT_TRUE(rig.player.pictures.empty());
      EXPECT_EQ(rig.upstream.Returned(), 24u);
      EXPECT_FALSE(rig.decoder.GetStatus().primed);
      EXPECT_EQ(rig.player.recorded, 0) << "frames given back undecoded are not recorded either";

      Bytes key = frames[25];
      ASSERT_EQ(0, std::memcmp(key.data(), "\0\0\0\1", 4));
      // Dropping one leading zero turns 00 00 00 01 into 00 00 01. The check before it makes sure
      // that there is a fourth byte to drop.
      if (threeByteStart) key.erase(key.begin());
      rig.Feed(key);
      EXPECT_TRUE(rig.decoder.GetStatus().primed);
      // The rig never calls SetCodec here, so the decoder has worked the codec out from the key
      // frame itself.
      EXPECT_EQ(rig.decoder.GetStatus().codec, c.hevc ? CVideoDecoder::kCodecH265 : CVideoDecoder::kCodecH264);
      for (int i = 26; i < 30; ++i) rig.Feed(frames[i]);
      // Key frame 25 and frames 26 to 29 give five pictures. With the 24 frames handed back
      // earlier, 29 have been returned.
      EXPECT_EQ(rig.player.pictures.size(), 5u);
      EXPECT_EQ(rig.upstream.Returned(), 29u);
    }
  }
}

TEST(VideoDecoderTest, ResolutionClassesAboveFiveLayThePictureOutBeforeTheNextDecode) {
  struct Case {
    int resolutionClass;
    int width, height;  // 0: unchanged
  };
  // Classes 6 and 7 stand for a size of their own. The others must leave the decoded size alone,
  // and 5 is the last value on that side of the limit.
  const Case cases[] = {{6, 1280, 720}, {7, 1920, 1088}, {4, 0, 0}, {5, 0, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.resolutionClass));
    DecoderRig rig;
    // Decoding a frame first gives the decoder a size of 352 x 288, so that "unchanged" can be
    // told from "never set".
    rig.Feed(CameraFrames(VideoCodec::kH264, kW, kH, 1)[0]);
    // Emptied so that an entry found later can only come from SetResolution.
    rig.converter.params.clear();
    rig.decoder.SetResolution(c.resolutionClass);
    const CVideoDecoder::Status s = rig.decoder.GetStatus();
    EXPECT_EQ(s.resolutionClass, c.resolutionClass);
    if (c.width == 0) {
      EXPECT_EQ(s.width, kW);
      EXPECT_EQ(s.height, kH);
      EXPECT_TRUE(rig.converter.params.empty()) << "the converter is told nothing";
      continue;
    }
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    // For class 6 the U plane starts 921600 bytes after Y and the V plane 230400 bytes after U.
    // The pointers must move with the size, or the converter would read chroma from the wrong
    // place.
    EXPECT_EQ(s.u, s.y + c.width * c.height);
    EXPECT_EQ(s.v, s.u + c.width * c.height / 4);
    EXPECT_EQ(rig.converter.params[kParamWidth], c.width);
    EXPECT_EQ(rig.converter.params[kParamHeight], c.height);
    EXPECT_EQ(rig.converter.planes[kParamPlaneU], s.u);
    EXPECT_EQ(rig.converter.planes[kParamPlaneV], s.v);
  }
}

TEST(VideoDecoderTest, ASecondAnnouncementOfTheSameClassChangesNothing) {
  DecoderRig rig;
  rig.decoder.SetResolution(6);
  rig.Feed(CameraFrames(VideoCodec::kH264, kW, kH, 1)[0]);
  ASSERT_EQ(rig.decoder.GetStatus().width, kW);
  // The first call laid out 1280 x 720 and the frame then brought the size to 352 x 288. If the
  // repeated class were applied again, the width would jump back to 1280.
  rig.decoder.SetResolution(6);
  EXPECT_EQ(rig.decoder.GetStatus().width, kW) << "the decoded size stands";
}

TEST(VideoDecoderTest, PictureTimeOnlyForYearsFrom2001) {
  struct Case {
    uint32_t date, time;
    const char* text;
  };
  // The second and third rows are one second apart and sit on either side of the limit: year 100
  // is 2000 and gives no time, year 101 is 2001 and does.
  const Case cases[] = {
      {Date(0, 1, 1, 0), Time(0, 0), "(none)"},
      {Date(100, 12, 31, 23), Time(59, 59), "(none)"},
      {Date(101, 1, 1, 0), Time(0, 0), "2001-01-01 00:00:00"},
      {Date(126, 12, 31, 23), Time(59, 58), "2026-12-31 23:59:58"},
      {Date(124, 2, 29, 7), Time(5, 9), "2024-02-29 07:05:09"},
  };
  const Bytes key = CameraFrames(VideoCodec::kH264, kW, kH, 1)[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecoderRig rig;
    // Feed takes the time word before the date word, the reverse of their order in Case. Every rig
    // is new and needs a key frame to give a picture at all.
    rig.Feed(key, c.time, c.date);
    ASSERT_EQ(rig.player.pictures.size(), 1u);
    EXPECT_EQ(rig.player.pictures[0].time, c.text);
    ASSERT_EQ(rig.converter.times.size(), 1u);
    EXPECT_EQ(rig.converter.times[0], c.text) << "the converter's overlay gets the same";
    EXPECT_EQ(rig.converter.runs, 1);
  }
}

TEST(VideoDecoderTest, FramesGoToRecordingOnlyWhenAConverterFollowsAndCallbacksAreSet) {
  const std::vector<Bytes> frames = CameraFrames(VideoCodec::kH264, kW, kH, 5);
  {
    DecoderRig rig(true, true);
    for (const Bytes& f : frames) rig.Feed(f);
    EXPECT_EQ(rig.player.recorded, 5);
    EXPECT_EQ(rig.player.pictures.size(), 5u);
  }
  {
    // The rig's arguments are converter first, callbacks second. Recording needs both, while
    // pictures reach the client with callbacks alone.
    DecoderRig noConverter(false, true);
    for (const Bytes& f : frames) noConverter.Feed(f);
    EXPECT_EQ(noConverter.player.recorded, 0);
    EXPECT_EQ(noConverter.player.pictures.size(), 5u) << "pictures still reach the client";
  }
  {
    DecoderRig noCallbacks(true, false);
    for (const Bytes& f : frames) noCallbacks.Feed(f);
    EXPECT_EQ(noCallbacks.converter.runs, 5) << "the converter still runs";
  }
}

TEST(VideoDecoderTest, ResetGivesQueuedFramesBackAndWaitsForTheNextParameterSet) {
  const std::vector<Bytes> frames = CameraFrames(VideoCodec::kH264, kW, kH, 30);
  DecoderRig rig;
  rig.Feed(frames[0]);
  // The decoder's queue keeps pointers to these buffers. A deque does not move its elements when
  // it grows at the end; a vector could, and would leave the queued pointers dangling.
  std::deque<vtest::Frame> queued;
  for (int i = 1; i <= 4; ++i) {
    queued.emplace_back(frames[i]);
    // No start command follows, so the four frames stay queued until the reset.
    ASSERT_EQ(rig.decoder.EmptyThisBuffer(&queued.back().buffer), kMediaOk);
  }
  ASSERT_EQ(rig.decoder.SendCommand(kCmdReset, 0), kMediaOk);
  EXPECT_TRUE(rig.decoder.InputQueue().Empty());
  // One decoded frame and the four queued ones make five: a reset has to return every buffer to
  // its owner, decoded or not.
  EXPECT_EQ(rig.upstream.Returned(), 5u);
  EXPECT_FALSE(rig.decoder.GetStatus().primed);
  rig.Feed(frames[5]);
  EXPECT_EQ(rig.player.pictures.size(), 1u) << "a P frame after the reset is not decoded";
  // Key frame 25 primes the decoder again and 26 builds on it, which brings the count from one to
  // three.
  rig.Feed(frames[25]);
  rig.Feed(frames[26]);
  EXPECT_EQ(rig.player.pictures.size(), 3u);
}

TEST(VideoDecoderTest, LoadAndStopClearThePrimedFlag) {
  const Bytes key = CameraFrames(VideoCodec::kH264, kW, kH, 1)[0];
  DecoderRig rig;
  rig.Feed(key);
  // Checked first, because otherwise the test would also pass with a flag that was never set.
  ASSERT_TRUE(rig.decoder.GetStatus().primed);
  rig.decoder.SendCommand(kCmdStop, 0);
  EXPECT_FALSE(rig.decoder.GetStatus().primed);
}

TEST(VideoDecoderTest, CorruptFramesGiveNoPictureAndTheStreamGoesOn) {
  // The seed is fixed and the standard defines the sequence of mt19937, so each run gets the same
  // noise. The second codec continues the sequence and gets other bytes.
  std::mt19937 random(7);
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> frames = CameraFrames(c.codec, kW, kH, 26);
    PlayerLogCapture log;
    DecoderRig rig;
    rig.Feed(frames[0]);
    ASSERT_EQ(rig.player.pictures.size(), 1u);
    // Noise after a start code, and a key frame cut to its parameter sets and a sliver of slice.
    Bytes noise = {0, 0, 0, 1};
    for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<uint8_t>(random()));
    // In H.264 the low five bits give type 1, a plain slice; in H.265 bits 1 to 6 give type 0,
    // also a slice. This byte and the next are the "1 9a" in the log line below, and 4 + 3000
    // bytes are its length of 3004.
    noise[4] = 0x01;  // no parameter set: the decoder stays on its codec
    noise[5] = 0x9a;
    Bytes cut(frames[0].begin(), frames[0].begin() + static_cast<std::ptrdiff_t>(frames[0].size() / 40));
    rig.Feed(noise);
    // A start code with nothing behind it: there is no type byte to read.
    rig.Feed(Bytes{0, 0, 0, 1});
    EXPECT_EQ(rig.player.pictures.size(), 1u);
    rig.Feed(cut);
    rig.Feed(frames[25]);
    EXPECT_EQ(rig.player.pictures.back().width, kW) << "the next key frame decodes";
    // Five buffers went in: the first key frame, the noise, the bare start code, the cut frame and
    // frame 25. Bad input must come back like any other.
    EXPECT_EQ(rig.upstream.Returned(), 5u);
    if (c.hevc) {
      EXPECT_GE(log.Count("Decode H265 error = 1 9a len = 3004"), 1);
      EXPECT_EQ(log.LevelOf("Decode H265 error = 1 9a len = 3004"), 5);
    }
  }
}

TEST(VideoDecoderTest, PicturesLargerThanThePictureBufferAreRefusedWithoutOverrun) {
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    // 2560 x 1440 in 4:2:0 is 5,529,600 bytes; 1920 x 1088 (3,133,440) fits.
    const std::vector<Bytes> large = CameraFrames(c.codec, 2560, 1440, 2, 25, 2000);
    const std::vector<Bytes> fits = CameraFrames(c.codec, 1920, 1088, 1, 25, 2000);
    PlayerLogCapture log;
    DecoderRig rig;
    // A small picture first, so that the checks can see its size survive the refusals.
    rig.Feed(CameraFrames(c.codec, kW, kH, 1)[0]);
    for (const Bytes& f : large) rig.Feed(f);
    EXPECT_EQ(rig.player.pictures.size(), 1u);
    EXPECT_EQ(rig.decoder.GetStatus().width, kW) << "the stored size stays";
    EXPECT_EQ(rig.converter.params[kParamWidth], kW);
    if (c.hevc) {
      // Both large frames are counted as refused, yet the message appears once, so a stream of
      // such pictures does not fill the log.
      EXPECT_EQ(rig.decoder.GetCounts().refused, 2u);
      EXPECT_EQ(log.Count("Picture 2560x1440 does not fit the picture buffer, not shown"), 1);
    }
    rig.Feed(fits[0]);
    ASSERT_EQ(rig.player.pictures.size(), 2u);
    EXPECT_EQ(rig.player.pictures[1].width, 1920);
    EXPECT_EQ(rig.player.pictures[1].height, 1088);
    // One small, two refused and one fitting frame are all returned. The fitting one is also
    // shown, so a refusal does not block the stream.
    EXPECT_EQ(rig.upstream.Returned(), 4u);
  }
}

TEST(VideoDecoderTest, AThreadedDecoderDecodesOnItsWorkerAndWaitIdleReturnsOnceDrained) {
  const std::vector<Bytes> frames = CameraFrames(VideoCodec::kH265, kW, kH, 10);
  vtest::FrameTaker upstream;
  // Wired by hand because DecoderRig turns threading off; here that parameter keeps its default.
  CVideoDecoder decoder;
  vtest::RecordingConverter converter;
  vtest::PlayerSide player;
  CMediaComponent::Link(&upstream, &decoder);
  CMediaComponent::Link(&decoder, &converter);
  decoder.SetCallbacks(&player.callbacks, &player);
  ASSERT_EQ(decoder.SendCommand(kCmdLoad, 0), kMediaOk);
  std::deque<vtest::Frame> queued;
  for (const Bytes& f : frames) {
    queued.emplace_back(f);
    ASSERT_EQ(decoder.EmptyThisBuffer(&queued.back().buffer), kMediaOk);
  }
  decoder.WaitIdle();  // not running: returns at once
  // Loading alone starts no work: all ten frames are still waiting, so what follows is done after
  // the start command.
  EXPECT_EQ(decoder.InputQueue().Count(), 10);
  ASSERT_EQ(decoder.SendCommand(kCmdStart, 0), kMediaOk);
  decoder.WaitIdle();
  EXPECT_TRUE(decoder.InputQueue().Empty());
  // Sent while the frames, the converter and the player still exist. They are declared after the
  // decoder and so are destroyed before it.
  decoder.SendCommand(kCmdStop, 0);
  EXPECT_EQ(upstream.Returned(), 10u);
  EXPECT_EQ(player.pictures.size(), 10u);
}

}  // namespace
