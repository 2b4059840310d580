#include "videodec/videodec.h"

#include <new>

#include "AvPictureDecoder.h"
#include "ParameterSets.h"

using codecshim::AvPictureDecoder;

extern "C" {

void* videodec_ordinal_3(int /*mode*/) {
  // The libavcodec decoder itself is opened by the first parameter set, once its codec is known.
  return new (std::nothrow) AvPictureDecoder("videodec");
}

int videodec_ordinal_2(void* handle, unsigned char* picture, int* width, int* height, const unsigned char* data,
                       int length) {
  if (handle == nullptr) return 0;
  AvPictureDecoder& decoder = *static_cast<AvPictureDecoder*>(handle);
  const AVCodecID codec = codecshim::ParameterSetCodec(data, length);
  if (codec != AV_CODEC_ID_NONE && codec != decoder.Codec() && !decoder.Open(codec)) return 0;
  if (!decoder.IsOpen()) return 0;
  return codecshim::DecodeInto(decoder, data, length, picture, VIDEODEC_PICTURE_CAPACITY, width, height);
}

void videodec_ordinal_1(void* handle) {
  delete static_cast<AvPictureDecoder*>(handle);
}

}  // extern "C"
