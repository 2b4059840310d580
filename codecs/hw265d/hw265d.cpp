/*
 * Offers H.265 decoding through a C interface in which the caller supplies the memory and the log.
 * Create builds the decoder object inside a block from the caller's allocator, and Delete destroys
 * it and hands the block back. DecodeAU copies no pixels: the output record points into the frame
 * held by the decoder, so its planes must be used before the next decode or delete. The return
 * code covers bad arguments, while decodeStatus tells what became of the unit.
 */
#include "hw265d/hw265d.h"

#include <climits>
#include <new>

#include "AvPictureDecoder.h"

namespace {

constexpr int kLogError = 0;

// Lives in memory from the caller's allocation function.
struct Hw265Decoder {
  explicit Hw265Decoder(const IHW265D_CreateParams& p) : params(p) {}
  IHW265D_CreateParams params;
  codecshim::AvPictureDecoder decoder{"hw265d"};
};

void ToCallerLog(void* user, const char* message) {
  const auto* d = static_cast<const Hw265Decoder*>(user);
  // The message goes in as an argument to "%s", so a percent sign in it is not taken as a format.
  if (d->params.log != nullptr) d->params.log(d->params.channel, kLogError, "%s\n", message);
}

int FrameTypeOf(const AVFrame& picture) {
  switch (picture.pict_type) {
    case AV_PICTURE_TYPE_I:
      return IHW265D_FRAME_I;
    case AV_PICTURE_TYPE_P:
      return IHW265D_FRAME_P;
    case AV_PICTURE_TYPE_B:
      return IHW265D_FRAME_B;
    default:
      return IHW265D_FRAME_UNKNOWN;
  }
}

}  // namespace

extern "C" {

int IHW265D_Create(void** handle, const IHW265D_CreateParams* params) {
  if (handle == nullptr) return IHW265D_ERR_PARAMETER;
  *handle = nullptr;
  if (params == nullptr || params->allocate == nullptr || params->release == nullptr) return IHW265D_ERR_PARAMETER;
  void* memory = params->allocate(params->channel, sizeof(Hw265Decoder));
  if (memory == nullptr) return IHW265D_ERR_MEMORY;
  auto* d = new (memory) Hw265Decoder(*params);
  // The sink is set before Open so that a refusal while opening already reaches the caller's log.
  d->decoder.SetMessageSink(ToCallerLog, d);
  if (!d->decoder.Open(AV_CODEC_ID_HEVC)) {
    // *handle is still null here, so the caller never sees the discarded object.
    IHW265D_Delete(d);
    return IHW265D_ERR_DECODER;
  }
  *handle = d;
  return IHW265D_OK;
}

int IHW265D_DecodeAU(void* handle, const IHW265D_Input* input, IHW265D_Output* output) {
  // The INT_MAX limit protects the cast to int below; a length of 0x80000000 would otherwise turn
  // negative.
  if (handle == nullptr || input == nullptr || output == nullptr || input->stream == nullptr ||
      input->length == 0 || input->length > INT_MAX || input->decodeMode != 0)
    return IHW265D_ERR_PARAMETER;
  auto* d = static_cast<Hw265Decoder*>(handle);
  // The record is reset before decoding, so the early returns below leave no plane pointers from
  // an earlier picture.
  output->channel = d->params.channel;
  output->bytesConsumed = input->length;
  output->timeStamp = input->timeStamp;
  output->frameType = IHW265D_FRAME_UNKNOWN;
  output->width = output->height = output->yStride = output->uvStride = 0;
  output->y = output->u = output->v = nullptr;

  const AVFrame* picture = d->decoder.Decode(input->stream, static_cast<int>(input->length));
  if (picture == nullptr) {
    output->decodeStatus = d->decoder.LastUnitRefused() ? IHW265D_STATUS_ERROR : IHW265D_STATUS_NO_PICTURE;
    return IHW265D_OK;
  }
  if (!codecshim::IsPlanar420(*picture)) {
    codecshim::RefuseFormat(d->decoder, *picture);
    output->decodeStatus = IHW265D_STATUS_ERROR;
    return IHW265D_OK;
  }
  output->frameType = FrameTypeOf(*picture);
  output->width = static_cast<unsigned>(picture->width);
  output->height = static_cast<unsigned>(picture->height);
  output->yStride = static_cast<unsigned>(picture->linesize[0]);
  output->uvStride = static_cast<unsigned>(picture->linesize[1]);
  output->y = picture->data[0];
  output->u = picture->data[1];
  output->v = picture->data[2];
  output->decodeStatus = IHW265D_STATUS_PICTURE;
  return IHW265D_OK;
}

int IHW265D_Delete(void* handle) {
  if (handle == nullptr) return IHW265D_ERR_PARAMETER;
  auto* d = static_cast<Hw265Decoder*>(handle);
  // The release function and channel live inside the object, so they are copied out before the
  // destructor ends its life.
  const IHW265D_CreateParams params = d->params;
  d->~Hw265Decoder();
  params.release(params.channel, d);
  return IHW265D_OK;
}

}  // extern "C"
