// JPEG frames through the video decoder: pictures equal to djpeg's decoding (same options) converted
// by the BT.601 fixed-point rule written out here on its own, truncated and corrupt frames, a size
// change that resets the decoder, and pictures too large for the picture or scratch buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "testsupport/jpeg_reference.h"
#include "video_fixture.h"

namespace {

using qorsim::VideoCodec;
using vtest::Bytes;
using vtest::DecoderRig;

using testsupport::DjpegPicture;
using testsupport::StudioRangeI420;

// A JPEG of an RGB picture of any size (the simulator's cameras make even sizes only).
Bytes Compress(int width, int height, uint32_t seed) {
  // Builds each test picture from the seed alone, so a failing case repeats exactly. The result is
  // a copy of the compressed bytes and owns no libjpeg memory.
  std::mt19937 random(seed);
  Bytes pixels(static_cast<size_t>(width) * height * 3);
  // The index i / 3 % width is the pixel's column, so all three channels rise by 3 per column,
  // plus noise of 0 to 15. The cast wraps: column 85 gives 255 plus noise and column 86 gives 258,
  // stored as 2 plus noise, which puts sharp edges into the picture as well as slopes.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 3 % width) * 3 + random() % 16);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and zero size libjpeg allocates the output itself and may move it as it
  // grows. The pointer and size are final only after jpeg_finish_compress, and the caller must
  // free the memory.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &pixels[static_cast<size_t>(info.next_scanline) * width * 3];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  Bytes jpeg(out, out + size);
  jpeg_destroy_compress(&info);
  free(out);
  return jpeg;
}

// The two even sizes come from the simulated camera. The odd size leaves a last column and row
// without a partner for shared chroma: 353x287 needs chroma planes of 177x144, so the rounding up
// is checked too.
TEST(VideoJpegTest, PicturesEqualDjpegConvertedByTheStudioRangeRule) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"camera 352x288", vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 3)},
      {"camera 1280x720", vtest::CameraFrames(VideoCodec::kJpeg, 1280, 720, 2)},
      {"odd 353x287", {Compress(353, 287, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig;
    for (const Bytes& f : c.frames) rig.FeedJpeg(f);
    // Stops the case here on a mismatch, because the loop below indexes pictures by frame number.
    ASSERT_EQ(rig.player.pictures.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const testsupport::RgbPicture rgb = DjpegPicture(c.frames[i]);
      ASSERT_GT(rgb.width, 0);
      EXPECT_EQ(rig.player.pictures[i].width, rgb.width);
      EXPECT_EQ(rig.player.pictures[i].height, rgb.height);
      ASSERT_TRUE(rig.player.pictures[i].i420 == StudioRangeI420(rgb)) << "picture " << i;
    }
    EXPECT_EQ(rig.decoder.GetCounts().jpeg, c.frames.size());
    EXPECT_EQ(rig.upstream.Returned(), c.frames.size());
  }
}

TEST(VideoJpegTest, ATruncatedFrameEndsAtAnInsertedEndOfImageAsDjpegDoes) {
  const Bytes whole = vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 1)[0];
  // The header survives the cut and the scan data ends early. The reference below decodes the same
  // half, so the area without data must match djpeg's filling as well.
  const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  DecoderRig rig;
  rig.FeedJpeg(half);
  ASSERT_EQ(rig.player.pictures.size(), 1u);
  EXPECT_TRUE(rig.player.pictures[0].i420 == StudioRangeI420(DjpegPicture(half)));
}

TEST(VideoJpegTest, CorruptFramesGiveNoPicture) {
  std::mt19937 random(3);
  Bytes noise(5000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  Bytes badHeader = vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 1)[0];
  // Every byte after the start-of-image marker and the first segment's marker scrambled.
  for (size_t i = 4; i < 400 && i < badHeader.size(); ++i) badHeader[i] = static_cast<uint8_t>(random());
  const Bytes cases[] = {noise, badHeader, Bytes{0xFF, 0xD8}, Bytes{}};
  DecoderRig rig;
  for (const Bytes& f : cases) rig.FeedJpeg(f);
  EXPECT_TRUE(rig.player.pictures.empty());
  // A frame that fails to decode must still give its input buffer back, otherwise the sender would
  // run out of buffers.
  EXPECT_EQ(rig.upstream.Returned(), std::size(cases));
  rig.FeedJpeg(vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 1)[0]);
  EXPECT_EQ(rig.player.pictures.size(), 1u) << "the next good frame decodes";
}

TEST(VideoJpegTest, ASizeChangeResetsTheDecoderOnlyWhenASizeWasStored) {
  const Bytes small = vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 1)[0];
  const Bytes large = vtest::CameraFrames(VideoCodec::kJpeg, 704, 576, 1)[0];
  DecoderRig rig;
  rig.decoder.SetCodec(CVideoDecoder::kCodecJpeg);
  vtest::Frame first(small), waiting(small), bigger(large), after(small);
  // First picture: the size stored by Load is 0 x 0, so no reset: the frame behind it stays queued.
  rig.decoder.EmptyThisBuffer(&first.buffer);
  rig.decoder.EmptyThisBuffer(&waiting.buffer);
  // One start command decodes one frame. Two were queued, so a count of 1 shows that the first
  // picture did not flush the queue, and the second start below decodes the frame left there.
  rig.decoder.SendCommand(kCmdStart, 0);
  EXPECT_EQ(rig.decoder.InputQueue().Count(), 1);
  rig.decoder.SendCommand(kCmdStart, 0);
  ASSERT_EQ(rig.player.pictures.size(), 2u);
  // A new size: the decoder resets itself, giving back what is queued behind the frame.
  rig.decoder.EmptyThisBuffer(&bigger.buffer);
  rig.decoder.EmptyThisBuffer(&after.buffer);
  rig.decoder.SendCommand(kCmdStart, 0);
  // An empty queue alone could mean that the last frame was decoded. Four buffers returned but
  // only three pictures show that it was given back undecoded.
  EXPECT_TRUE(rig.decoder.InputQueue().Empty());
  EXPECT_EQ(rig.upstream.Returned(), 4u);
  ASSERT_EQ(rig.player.pictures.size(), 3u);
  EXPECT_EQ(rig.player.pictures[2].width, 704);
  EXPECT_EQ(rig.player.pictures[2].height, 576);
  EXPECT_EQ(rig.converter.params[kParamWidth], 704);
  EXPECT_EQ(rig.converter.params[kParamHeight], 576);
  // The U plane starts directly behind the luma plane, 704 * 576 = 405504 bytes on, so the offset
  // must follow the new size and not the old 352x288.
  EXPECT_EQ(rig.converter.planes[kParamPlaneU], rig.converter.planes[kParamPlaneY] + 704 * 576);
  EXPECT_EQ(rig.decoder.GetStatus().codec, CVideoDecoder::kCodecJpeg) << "a reset keeps the codec";
}

TEST(VideoJpegTest, PicturesLargerThanThePictureOrScratchBufferAreRefused) {
  struct Case {
    const char* name;
    int width, height;
  };
  const Case cases[] = {
      {"fits the scratch, not the picture buffer", 2560, 1440},
      {"larger than the scratch buffer", 4000, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig;
    // The small picture comes first so that there is a stored size to keep: after the refusal the
    // status must still say 352, and the refused frame's buffer must be returned too.
    rig.FeedJpeg(vtest::CameraFrames(VideoCodec::kJpeg, 352, 288, 1)[0]);
    rig.FeedJpeg(vtest::CameraFrames(VideoCodec::kJpeg, c.width, c.height, 1, 25, 20000)[0]);
    EXPECT_EQ(rig.player.pictures.size(), 1u);
    EXPECT_EQ(rig.decoder.GetStatus().width, 352);
    EXPECT_EQ(rig.upstream.Returned(), 2u);
  }
}

}  // namespace
