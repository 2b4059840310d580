#include "video/JpegDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// The library reports a fatal error by calling error_exit, which must not return: it jumps back
// to Decode. Only plain data lives between the jump's two ends.
struct JumpingErrors {
  jpeg_error_mgr pub;
  std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->back, 1);
}

// Warnings (such as a premature end) are not worth a line on the console of a viewer.
void Quiet(j_common_ptr) {}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void NothingToInit(j_decompress_ptr) {}
void NothingToTerm(j_decompress_ptr) {}

// The whole frame is in the buffer from the start; a decoder that asks for more has met the end of
// a truncated image, so it gets an end-of-image marker and a warning.
boolean SupplyEnd(j_decompress_ptr info) {
  WARNMS(info, JWRN_JPEG_EOF);
  info->src->next_input_byte = kEndOfImage;
  info->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void Skip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = info->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    SupplyEnd(info);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void UseMemory(jpeg_decompress_struct* info, jpeg_source_mgr* src, const uint8_t* data, size_t length) {
  src->init_source = NothingToInit;
  src->fill_input_buffer = SupplyEnd;
  src->skip_input_data = Skip;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = NothingToTerm;
  src->next_input_byte = data;
  src->bytes_in_buffer = length;
  info->src = src;
}

}  // namespace

bool CJpegDecoder::Decode(const uint8_t* data, size_t length, uint8_t* rgb, size_t capacity, int* width,
                          int* height) {
  if (data == nullptr || rgb == nullptr || width == nullptr || height == nullptr) return false;
  jpeg_decompress_struct info;
  JumpingErrors errors;
  jpeg_source_mgr source;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpBack;
  errors.pub.output_message = Quiet;
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  UseMemory(&info, &source, data, length);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  info.dct_method = JDCT_FLOAT;
  info.do_fancy_upsampling = FALSE;
  jpeg_calc_output_dimensions(&info);
  const size_t rowBytes = static_cast<size_t>(info.output_width) * 3;
  if (info.output_components != 3 || info.output_width == 0 || rowBytes * info.output_height > capacity) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}
