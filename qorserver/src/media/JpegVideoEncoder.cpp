// Motion JPEG: every frame a complete baseline JFIF image of the test picture, its quality steered
// so the frame size follows bitrate / fps.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "TestPattern.h"
#include "VideoEncoder.h"

extern "C" {
#include <jpeglib.h>
}

namespace qorsim {
namespace {

constexpr int kMinQuality = 10;
constexpr int kMaxQuality = 95;

// base must stay the first member: libjpeg only knows the jpeg_error_mgr, and OnJpegError casts
// that pointer back to the whole trap.
struct ErrorTrap {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process, and an error_exit handler must not return. This one
// saves the text and jumps back into Compress.
void OnJpegError(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  longjmp(trap->jump, 1);
}

// Draws, converts, compresses and then adjusts quality_, so a frame's size affects only the frames
// after it. ToFullRange rewrites the planes in place, which works because DrawTestPattern redraws
// them for each frame; converting the same picture twice would stretch it twice.
class JpegVideoEncoder : public VideoEncoder {
 public:
  explicit JpegVideoEncoder(const VideoFormat& f)
      : format_(f),
        targetBytes_(std::max<int64_t>(512, static_cast<int64_t>(f.bitrateKbps) * 1000 / 8 / f.fps)),
        y_(static_cast<size_t>(f.width) * f.height),
        u_(static_cast<size_t>(f.width / 2) * (f.height / 2)),
        v_(u_.size()) {}

  bool Encode(uint32_t frameNumber, EncodedFrame* out, std::string* error) override {
    DrawTestPattern(frameNumber, format_.width, format_.height, y_.data(), format_.width, u_.data(),
                    v_.data(), format_.width / 2);
    ToFullRange();
    if (!Compress(out, error)) return false;
    out->key = true;
    out->number = frameNumber;
    Steer(out->bytes.size());
    return true;
  }

 private:
  // JFIF pictures are full range; the pattern is drawn in video range.
  void ToFullRange() {
    static const auto kLuma = MakeTable(16, 255, 219);
    static const auto kChroma = MakeTable(128, 255, 224);
    for (uint8_t& s : y_) s = kLuma[s];
    for (uint8_t& s : u_) s = kChroma[s];
    for (uint8_t& s : v_) s = kChroma[s];
  }

  // Scales around zero and clamps to a byte. Luma 16 becomes 0 and 235 becomes 255; chroma keeps
  // its centre at 128, and 240 becomes 255.
  static std::array<uint8_t, 256> MakeTable(int zero, int num, int den) {
    std::array<uint8_t, 256> t{};
    const int base = zero == 128 ? 128 : 0;
    for (int i = 0; i < 256; ++i)
      t[i] = static_cast<uint8_t>(std::clamp((i - zero) * num / den + base, 0, 255));
    return t;
  }

  // One quality step per frame towards the target size, with a dead band against hunting.
  void Steer(size_t bytes) {
    // For 512 kbit/s at 25 fps the target is 2560 bytes. Above 2944 the quality drops by 3, above
    // 5120 by 10, and below 2176 it rises by 2; in between it stays.
    if (bytes > targetBytes_ * 115 / 100)
      quality_ = std::max(kMinQuality, quality_ - (bytes > targetBytes_ * 2 ? 10 : 3));
    else if (bytes < targetBytes_ * 85 / 100)
      quality_ = std::min(kMaxQuality, quality_ + 2);
  }

  bool Compress(EncodedFrame* out, std::string* error) {
    jpeg_compress_struct cinfo{};
    ErrorTrap trap{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&trap.base);
    trap.base.error_exit = OnJpegError;
    // The jump target must be set before the first libjpeg call that can fail. A longjmp runs no
    // destructors, so keep objects that need one out of the code below.
    if (setjmp(trap.jump)) {
      *error = std::string("JPEG encoding failed: ") + trap.message;
      jpeg_destroy_compress(&cinfo);
      free(buffer);
      return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(format_.width);
    cinfo.image_height = static_cast<JDIMENSION>(format_.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, quality_, TRUE);
    // The planes are already 4:2:0, so libjpeg's own colour conversion and downsampling are
    // bypassed. The sampling factors must describe that layout, and they are set after the
    // defaults and colourspace calls, which would overwrite them.
    cinfo.raw_data_in = TRUE;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);

    // Raw input goes 16 luma rows (8 chroma rows) at a time; rows past the bottom repeat the last.
    JSAMPROW yRows[16], uRows[8], vRows[8];
    JSAMPARRAY planes[3] = {yRows, uRows, vRows};
    const int cw = format_.width / 2, ch = format_.height / 2;
    while (cinfo.next_scanline < cinfo.image_height) {
      const int top = static_cast<int>(cinfo.next_scanline);
      for (int i = 0; i < 16; ++i) yRows[i] = &y_[std::min(top + i, format_.height - 1) * format_.width];
      for (int i = 0; i < 8; ++i) {
        // At height 1080 the last pass starts at row 1072: luma rows past 1079 repeat row 1079,
        // and chroma rows past 539 repeat row 539.
        const int row = std::min(top / 2 + i, ch - 1);
        uRows[i] = &u_[row * cw];
        vRows[i] = &v_[row * cw];
      }
      jpeg_write_raw_data(&cinfo, planes, 16);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress. The memory stays the caller's, so
    // it is freed separately from cinfo.
    out->bytes.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return true;
  }

  VideoFormat format_;
  size_t targetBytes_;
  int quality_ = 75;
  std::vector<uint8_t> y_, u_, v_;
};

}  // namespace

std::unique_ptr<VideoEncoder> OpenJpegVideoEncoder(const VideoFormat& f, std::string* error) {
  (void)error;
  return std::make_unique<JpegVideoEncoder>(f);
}

}  // namespace qorsim
