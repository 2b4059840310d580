// The decoder shims on their own: which parameter sets name which codec, what h264dec and videodec
// write (and never write), the HiSilicon-shaped calls with the caller's allocation and log
// functions, and pictures that are not 8-bit 4:2:0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ParameterSets.h"
#include "h264dec/h264dec.h"
#include "hw265d/hw265d.h"
#include "testsupport/camera_frames.h"
#include "testsupport/files.h"
#include "videodec/videodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the decoder entry points directly, using simulator camera frames for ordinary pictures
// and ffmpeg output where the pixel format matters. NalUnits cuts an Annex B stream at its start
// codes, and FfmpegStream regroups the units into one buffer per picture, so each decode call can
// be matched with one expected picture. Caller plays the application's side of the hw265d calls.
// Its callbacks are static and reach the test's object through Caller::self, so that pointer has
// to be set before a decoder is created.
std::vector<Bytes> Frames(qorsim::VideoCodec codec, int width, int height, int count, int kbps = 800) {
  return testsupport::CameraFrames(codec, width, height, count, 25, kbps);
}

// Splits an Annex B access unit at its start codes (each unit keeps its own).
std::vector<Bytes> NalUnits(const Bytes& au) {
  std::vector<size_t> starts;
  // The sum on the left keeps the unsigned arithmetic from wrapping: a buffer shorter than three
  // bytes gives no units.
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      // A zero just before the 3-byte code makes it the 4-byte form, so the unit starts one byte
      // earlier. For {0, 0, 0, 1, 0x67} the match is at i = 1 and the recorded start is 0.
      starts.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
      // Together with the loop's own increment this steps over the whole 3-byte code.
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next one starts, and the last runs to the end of the buffer. Starts
    // {0, 6} in 11 bytes give [0, 6) and [6, 11); bytes ahead of the first start code belong to no
    // unit.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : au.size();
    units.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(starts[k]), au.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// An ffmpeg-made stream (libx264/libx265 at a chosen pixel format) as access units of one frame each.
std::vector<Bytes> FfmpegStream(const char* encoder, const char* pixFmt, int frames) {
  testsupport::TempDir dir("shimsrc");
  const std::string out = dir.File("s.es");
  // Without B-frames the decoding order is the display order, so a picture need not wait for a
  // later one. The key frame interval of 25 leaves the short clips used here with predicted frames
  // after the first.
  const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v ") +
                          std::to_string(frames) + " -pix_fmt " + pixFmt + " -c:v " + encoder +
                          " -bf 0 -g 25 " + (std::string(encoder) == "libx265" ? "-x265-params log-level=error " : "") +
                          "-f " + (std::string(encoder) == "libx265" ? "hevc " : "h264 ") + out;
  // A fatal ASSERT needs a function returning void, so a failed ffmpeg run is only recorded here.
  // Callers therefore assert the number of frames they get back.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string s = testsupport::ReadFile(out);
  const Bytes all(s.begin(), s.end());
  // One access unit per picture: parameter sets and SEI join the slice that follows them.
  std::vector<Bytes> frames;
  // Collects units until a slice arrives; what follows the last slice is never returned.
  Bytes pending;
  const bool hevc = std::string(encoder) == "libx265";
  for (const Bytes& nal : NalUnits(all)) {
    pending.insert(pending.end(), nal.begin(), nal.end());
    // Index of the NAL header byte: a 4-byte start code has 0 at nal[2], a 3-byte one has 1 there.
    const size_t h = nal[2] == 1 ? 3 : 4;
    // H.265 keeps the type in bits 1 to 6 of the first header byte, H.264 in the low five bits. So
    // 0x40 is H.265 type 32 (VPS) and 0x67 is H.264 type 7 (SPS).
    const int type = hevc ? (nal[h] >> 1) & 0x3F : nal[h] & 0x1F;
    // H.265 types below 32 carry picture data; in H.264, 1 is a non-IDR slice and 5 an IDR slice.
    // Each slice closes a buffer, so the grouping relies on the encoder writing one slice per
    // picture.
    const bool slice = hevc ? type < 32 : (type == 1 || type == 5);
    // A moved-from vector has unspecified contents, so it is cleared before units of the next
    // picture are appended.
    if (slice) frames.push_back(std::move(pending)), pending.clear();
  }
  return frames;
}

TEST(DecoderShimsTest, ParameterSetsNameTheirCodec) {
  struct Case {
    const char* name;
    Bytes data;
    AVCodecID codec;
  };
  // 0x67 and 0x27 are both H.264 type 7 and differ only in their reference bits; 0x07 has those
  // bits at zero and must not count. An H.265 stream is named by its VPS, not by an SPS alone. The
  // last two cases end before a full header, so the length has to be checked before the header is
  // read.
  const Case cases[] = {
      {"H.264 SPS after a 4-byte start code", {0, 0, 0, 1, 0x67, 0x42}, AV_CODEC_ID_H264},
      {"H.264 SPS after a 3-byte start code", {0, 0, 1, 0x27, 0x42}, AV_CODEC_ID_H264},
      {"H.264 SPS after an access unit delimiter", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x67, 0x42}, AV_CODEC_ID_H264},
      {"H.265 VPS", {0, 0, 0, 1, 0x40, 0x01, 0x0c}, AV_CODEC_ID_HEVC},
      {"H.265 SPS only", {0, 0, 0, 1, 0x42, 0x01}, AV_CODEC_ID_NONE},
      {"H.264 slice", {0, 0, 0, 1, 0x65, 0x88}, AV_CODEC_ID_NONE},
      {"SPS type with a zero reference flag", {0, 0, 1, 0x07, 0x42}, AV_CODEC_ID_NONE},
      {"no start code", {0x67, 0x40, 0x01, 0x67}, AV_CODEC_ID_NONE},
      {"start code at the very end", {0, 0, 0, 1}, AV_CODEC_ID_NONE},
      {"VPS header cut short", {0, 0, 1, 0x40}, AV_CODEC_ID_NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codecshim::ParameterSetCodec(c.data.data(), static_cast<int>(c.data.size())), c.codec) << c.name;
  }
  // The length is positive here, so the pointer itself has to be checked.
  EXPECT_EQ(codecshim::ParameterSetCodec(nullptr, 10), AV_CODEC_ID_NONE);
}

TEST(DecoderShimsTest, APictureTooLargeForTheBufferIsRefusedWithoutAByteWritten) {
  const std::vector<Bytes> large = Frames(qorsim::VideoCodec::kH264, 2560, 1440, 1, 2000);
  // The buffer is exactly the advertised capacity and prefilled, so even a partial copy would
  // show. A 2560x1440 4:2:0 picture needs 2560 * 1440 * 3 / 2 = 5529600 bytes.
  std::vector<uint8_t> picture(H264DEC_PICTURE_CAPACITY, 0xA5);
  void* h = ffh264_open(0);
  ASSERT_NE(h, nullptr);
  int w = -1, ht = -1;
  EXPECT_EQ(ffh264_decode(h, picture.data(), &w, &ht, large[0].data(), static_cast<int>(large[0].size())), 0);
  // The sizes keep their -1 as well: a refused picture reports no dimensions.
  EXPECT_EQ(w, -1);
  EXPECT_EQ(ht, -1);
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xA5), static_cast<std::ptrdiff_t>(picture.size()));
  ffh264_close(h);
}

TEST(DecoderShimsTest, FullRangePicturesAreCopiedAsTheyAreAndOtherFormatsRefused) {
  struct Case {
    const char* encoder;
    const char* pixFmt;
    bool taken;
  };
  // yuvj420p has the same plane layout as yuv420p and differs only in sample range, so it can be
  // copied unchanged. 4:2:2 and 4:4:4 have larger chroma planes that do not fit the 4:2:0 layout.
  const Case cases[] = {{"libx264", "yuvj420p", true}, {"libx264", "yuv422p", false}, {"libx264", "yuv444p", false},
                        {"libx265", "yuv420p", true}, {"libx265", "yuv422p", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoder) + " " + c.pixFmt);
    const std::vector<Bytes> frames = FfmpegStream(c.encoder, c.pixFmt, 3);
    ASSERT_EQ(frames.size(), 3u);
    // ffmpeg's own bytes of the same pictures, in their own format (no range conversion).
    testsupport::TempDir dir("shimref");
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    const std::string in = dir.File("in.es"), out = dir.File("out.yuv");
    {
      FILE* f = std::fopen(in.c_str(), "wb");
      std::fwrite(stream.data(), 1, stream.size(), f);
      // Closing flushes the stream to disk before the ffmpeg process below opens it.
      std::fclose(f);
    }
    const bool hevc = std::string(c.encoder) == "libx265";
    ASSERT_EQ(std::system((std::string("ffmpeg -v error -y -f ") + (hevc ? "hevc" : "h264") + " -i " + in +
                           " -f rawvideo -pix_fmt " + c.pixFmt + " " + out)
                              .c_str()),
              0);
    const std::string ref = testsupport::ReadFile(out);
    // The same argument opens the handle for both encoders, so the codec has to be found from the
    // stream itself.
    void* h = videodec_ordinal_3(1);
    std::vector<uint8_t> picture(VIDEODEC_PICTURE_CAPACITY);
    size_t at = 0;
    for (const Bytes& f : frames) {
      int w = 0, ht = 0;
      const int got = videodec_ordinal_2(h, picture.data(), &w, &ht, f.data(), static_cast<int>(f.size()));
      // Checked for every frame, so a refused format must stay refused after the first picture
      // too.
      ASSERT_EQ(got != 0, c.taken);
      if (!got) continue;
      ASSERT_EQ(w, 176);
      ASSERT_EQ(ht, 144);
      // A packed 4:2:0 picture: 25344 luma bytes plus two chroma planes of 6336 each, 38016 in
      // all, with no padding between rows.
      const size_t size = 176 * 144 * 3 / 2;
      // Keeps the comparison below from reading past the end of a short reference file.
      ASSERT_LE(at + size, ref.size());
      EXPECT_EQ(0, std::memcmp(picture.data(), ref.data() + at, size));
      at += size;
    }
    videodec_ordinal_1(h);
  }
}

// The caller's side of the HiSilicon-shaped decoder: blocks handed out and back, log lines.
struct Caller {
  static void* Allocate(unsigned int channel, unsigned int size) {
    // Recorded before the refusal, so channels also lists requests that got no block, while out
    // lists only blocks handed over.
    self->channels.push_back(channel);
    if (self->refuse) return nullptr;
    void* b = std::malloc(size);
    self->out.push_back(b);
    return b;
  }
  static void Release(unsigned int, void* block) {
    self->released.push_back(block);
    std::free(block);
  }
  static void Log(unsigned int, int, const char* format, ...) {
    // Longer messages are cut to 511 characters and still terminated.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    self->lines.emplace_back(line);
  }
  IHW265D_CreateParams Params(unsigned channel) {
    IHW265D_CreateParams p{};
    p.channel = channel;
    p.maxWidth = 1920;
    p.maxHeight = 1080;
    p.referenceFrames = 4;
    p.allocate = Allocate;
    p.release = Release;
    p.log = Log;
    return p;
  }
  // Points at a local of the running test, so callbacks may only arrive while that test's Caller
  // is alive.
  static Caller* self;
  bool refuse = false;
  std::vector<unsigned> channels;
  std::vector<void*> out, released;
  std::vector<std::string> lines;
};
Caller* Caller::self = nullptr;

TEST(DecoderShimsTest, Hw265dTakesItsMemoryFromTheCallerAndGivesItBack) {
  Caller caller;
  Caller::self = &caller;
  // A non-null start value lets the check below show that a rejected create clears the handle.
  void* h = reinterpret_cast<void*>(1);
  IHW265D_CreateParams p = caller.Params(3);
  p.allocate = nullptr;
  EXPECT_EQ(IHW265D_Create(&h, &p), IHW265D_ERR_PARAMETER);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(IHW265D_Create(&h, nullptr), IHW265D_ERR_PARAMETER);
  caller.refuse = true;
  // Built afresh because the allocate pointer was removed above.
  p = caller.Params(3);
  EXPECT_EQ(IHW265D_Create(&h, &p), IHW265D_ERR_MEMORY);
  caller.refuse = false;
  ASSERT_EQ(IHW265D_Create(&h, &p), IHW265D_OK);
  ASSERT_EQ(caller.out.size(), 1u);
  // The handle is the address of the caller's one block, which is why deleting it must release
  // that same address.
  EXPECT_EQ(h, caller.out[0]);
  EXPECT_EQ(caller.channels.back(), 3u);
  EXPECT_EQ(IHW265D_Delete(h), IHW265D_OK);
  ASSERT_EQ(caller.released.size(), 1u);
  EXPECT_EQ(caller.released[0], caller.out[0]);
  EXPECT_EQ(IHW265D_Delete(nullptr), IHW265D_ERR_PARAMETER);
}

TEST(DecoderShimsTest, Hw265dDescribesEachPictureOfTheUnitItWasGiven) {
  Caller caller;
  Caller::self = &caller;
  IHW265D_CreateParams p = caller.Params(0);
  void* h = nullptr;
  ASSERT_EQ(IHW265D_Create(&h, &p), IHW265D_OK);
  const std::vector<Bytes> frames = Frames(qorsim::VideoCodec::kH265, 352, 288, 3);

  IHW265D_Input in{};
  IHW265D_Output out{};
  // A known value, so that the refused calls below can be seen to leave it alone.
  out.decodeStatus = IHW265D_STATUS_NONE;
  EXPECT_EQ(IHW265D_DecodeAU(h, nullptr, &out), IHW265D_ERR_PARAMETER);
  EXPECT_EQ(IHW265D_DecodeAU(h, &in, &out), IHW265D_ERR_PARAMETER) << "no stream";
  EXPECT_EQ(out.decodeStatus, IHW265D_STATUS_NONE) << "a refused call leaves the status";

  // The key frame's parameter sets alone, then its slice.
  const std::vector<Bytes> units = NalUnits(frames[0]);
  // At least VPS, SPS, PPS and one slice.
  ASSERT_GE(units.size(), 4u);
  Bytes sets, rest;
  for (const Bytes& u : units) {
    const size_t at = u[2] == 1 ? 3 : 4;
    // Types 32 to 34 are VPS, SPS and PPS; anything else, such as SEI or the slice, goes to rest.
    Bytes& to = ((u[at] >> 1) & 0x3F) >= 32 && ((u[at] >> 1) & 0x3F) <= 34 ? sets : rest;
    to.insert(to.end(), u.begin(), u.end());
  }
  in.stream = sets.data();
  in.length = static_cast<unsigned>(sets.size());
  EXPECT_EQ(IHW265D_DecodeAU(h, &in, &out), IHW265D_OK);
  // Parameter sets alone are a successful call without a picture, and all their bytes count as
  // consumed.
  EXPECT_EQ(out.decodeStatus, IHW265D_STATUS_NO_PICTURE);
  EXPECT_EQ(out.bytesConsumed, sets.size());

  const int types[] = {IHW265D_FRAME_I, IHW265D_FRAME_P, IHW265D_FRAME_P};
  for (size_t i = 0; i < frames.size(); ++i) {
    // The first picture is sent without its parameter sets, so it decodes only if the decoder kept
    // them from the previous call.
    const Bytes& unit = i == 0 ? rest : frames[i];
    in.stream = unit.data();
    in.length = static_cast<unsigned>(unit.size());
    in.timeStamp = 1000 + i;
    // Reset for each frame so that the status of the previous one cannot satisfy the check.
    out.decodeStatus = IHW265D_STATUS_NONE;
    ASSERT_EQ(IHW265D_DecodeAU(h, &in, &out), IHW265D_OK);
    ASSERT_EQ(out.decodeStatus, IHW265D_STATUS_PICTURE) << "frame " << i;
    EXPECT_EQ(out.width, 352u);
    EXPECT_EQ(out.height, 288u);
    // Rows may be padded, so strides are only bounded from below; chroma is half as wide, 352 / 2
    // = 176.
    EXPECT_GE(out.yStride, 352u);
    EXPECT_GE(out.uvStride, 176u);
    EXPECT_TRUE(out.y != nullptr && out.u != nullptr && out.v != nullptr);
    // The stamp of this very call comes back, so the picture is not held over to a later unit.
    EXPECT_EQ(out.timeStamp, 1000 + i);
    EXPECT_EQ(out.frameType, types[i]);
    EXPECT_EQ(out.bytesConsumed, unit.size());
  }
  EXPECT_TRUE(caller.lines.empty());
  IHW265D_Delete(h);
}

TEST(DecoderShimsTest, Hw265dRefusesPicturesThatAreNot420ThroughTheCallersLog) {
  Caller caller;
  Caller::self = &caller;
  IHW265D_CreateParams p = caller.Params(0);
  void* h = nullptr;
  ASSERT_EQ(IHW265D_Create(&h, &p), IHW265D_OK);
  const std::vector<Bytes> frames = FfmpegStream("libx265", "yuv422p", 2);
  ASSERT_EQ(frames.size(), 2u);
  for (const Bytes& f : frames) {
    IHW265D_Input in{f.data(), static_cast<unsigned>(f.size()), 0, 0};
    IHW265D_Output out{};
    // The call itself succeeds; the refusal is reported through decodeStatus.
    ASSERT_EQ(IHW265D_DecodeAU(h, &in, &out), IHW265D_OK);
    EXPECT_EQ(out.decodeStatus, IHW265D_STATUS_ERROR);
    EXPECT_EQ(out.y, nullptr);
  }
  // Two pictures were refused, yet only one line may be logged.
  ASSERT_EQ(caller.lines.size(), 1u) << "said once";
  EXPECT_NE(caller.lines[0].find("yuv422p"), std::string::npos) << caller.lines[0];
  IHW265D_Delete(h);
}

TEST(DecoderShimsTest, VideodecGivesNoPictureBeforeAParameterSet) {
  const std::vector<Bytes> frames = Frames(qorsim::VideoCodec::kH264, 352, 288, 3);
  void* h = videodec_ordinal_3(1);
  std::vector<uint8_t> picture(VIDEODEC_PICTURE_CAPACITY);
  int w = 0, ht = 0;
  // frames[1] is a predicted frame without parameter sets, so the codec is still unknown. The key
  // frame then goes to the same handle, which shows that the early call did it no harm.
  EXPECT_EQ(videodec_ordinal_2(h, picture.data(), &w, &ht, frames[1].data(), static_cast<int>(frames[1].size())), 0);
  EXPECT_NE(videodec_ordinal_2(h, picture.data(), &w, &ht, frames[0].data(), static_cast<int>(frames[0].size())), 0);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(videodec_ordinal_2(nullptr, picture.data(), &w, &ht, frames[1].data(), 10), 0);
  videodec_ordinal_1(h);
}

}  // namespace
