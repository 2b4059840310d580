/*
 * Puts three C calls over the shared decoder class, with a heap-allocated object behind the opaque
 * handle.
 */
#include "h264dec/h264dec.h"

#include <new>

#include "AvPictureDecoder.h"

extern "C" {

void* ffh264_open(int /*reserved*/) {
  auto* decoder = new (std::nothrow) codecshim::AvPictureDecoder("h264dec");
  if (decoder == nullptr) return nullptr;
  // A failed open frees the object here, so a null result leaves the caller nothing to close.
  if (!decoder->Open(AV_CODEC_ID_H264)) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

int ffh264_decode(void* handle, unsigned char* picture, int* width, int* height, const unsigned char* data,
                  int length) {
  if (handle == nullptr) return 0;
  return codecshim::DecodeInto(*static_cast<codecshim::AvPictureDecoder*>(handle), data, length, picture,
                               H264DEC_PICTURE_CAPACITY, width, height);
}

void ffh264_close(void* handle) {
  // Deleting null does nothing, so a null handle is accepted.
  delete static_cast<codecshim::AvPictureDecoder*>(handle);
}

}  // extern "C"
