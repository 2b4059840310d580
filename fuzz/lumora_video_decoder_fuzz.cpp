// The video decoder under arbitrary frames, resolution classes, codec announcements and resets:
// parameter-set recognition, the H.264 and H.265 decoders, the JPEG path and its scratch buffer.
// Every frame goes back upstream, and every picture reported lies inside the picture buffer (its
// planes are read through, so an overrun shows under the address sanitizer).
// Input: operations, each one byte followed by its arguments:
//   op & 3 = 0: a frame (16-bit length, bytes), decoded at once;
//   op & 3 = 1: a resolution class (one byte, low 3 bits);
//   op & 3 = 2: a codec announcement (one byte, low 2 bits; 3 = JPEG);
//   op & 3 = 3: a reset, or with op bit 2 a picture size (two 16-bit values).
#include <cstddef>
#include <cstdint>

#include "lumora/MediaDataRecord.h"
#include "video/VideoDecoder.h"
#include "video/VideoPorts.h"

namespace {

volatile uint32_t g_sink = 0;

uint32_t Sum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return s;
}

void ReadPicture(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  if (width <= 0 || height <= 0) __builtin_trap();
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
  if (luma + luma / 4 + chroma > CVideoDecoder::kPictureBytes) __builtin_trap();
  g_sink = g_sink + Sum(y, luma) + Sum(u, chroma) + Sum(v, chroma);
}

// Gives frames back counted.
class Upstream : public CMediaComponent {
 public:
  int ReturnBuffer(MediaBuffer*) override {
    ++returned;
    return kMediaOk;
  }
  int returned = 0;
};

// Reads the planes it was given whenever it is run, as a converter does.
class ReadingConverter : public CVideoConverterPort {
 public:
  int SetParameter(int index, void* value) override {
    switch (index) {
      case kParamWidth:
        width = *static_cast<int*>(value);
        return kMediaOk;
      case kParamHeight:
        height = *static_cast<int*>(value);
        return kMediaOk;
      case kParamPlaneY:
      case kParamPlaneU:
      case kParamPlaneV:
        planes[index - kParamPlaneY] = static_cast<const uint8_t*>(value);
        return kMediaOk;
      default:
        return CMediaComponent::SetParameter(index, value);
    }
  }
  int SendCommand(int command, int parameter) override {
    if (command == kCmdStart) ReadPicture(width, height, planes[0], planes[1], planes[2]);
    return CMediaComponent::SendCommand(command, parameter);
  }
  void SetPictureTime(const char*) override {}
  void SetOverlayText(const char*) override {}
  void SetOverlayFlags(bool, bool) override {}
  int width = 0, height = 0;
  const uint8_t* planes[3] = {};
};

int OnEvent(int internalEvent, void* data, void*) {
  if (internalEvent == kInternalData) {
    const auto* r = static_cast<const MediaDataRecord*>(data);
    if (r->kind != kDataPicture) __builtin_trap();
    const auto* d = static_cast<const PictureDescription*>(r->data);
    ReadPicture(d->width, d->height, d->y, d->u, d->v);
  }
  return kMediaOk;
}

const ComponentCallbacks kCallbacks{&OnEvent, nullptr};

// One decoder for the whole run: making one, or resetting it, opens outside decoders whose zeroed
// contexts would take most of each input's time. Every input starts unprimed (stop), with the codec
// and class of a new decoder and no stored size; the outside decoders keep their state.
struct Rig {
  Rig() {
    uint8_t threaded = 0;
    decoder.SetParameter(kParamThreaded, &threaded);
    CMediaComponent::Link(&upstream, &decoder);
    CMediaComponent::Link(&decoder, &converter);
    decoder.SetCallbacks(&kCallbacks, nullptr);
    decoder.SendCommand(kCmdLoad, 0);
  }
  void Fresh() {
    decoder.SendCommand(kCmdStop, 0);
    decoder.SetCodec(CVideoDecoder::kCodecNone);
    decoder.SetResolution(CVideoDecoder::kInitialResolutionClass);
    int zero = 0;
    decoder.SetParameter(kParamWidth, &zero);
    decoder.SetParameter(kParamHeight, &zero);
    upstream.returned = 0;
  }
  Upstream upstream;
  CVideoDecoder decoder;
  ReadingConverter converter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  static Rig* rig = new Rig;  // never destroyed: the process ends with it
  rig->Fresh();
  CVideoDecoder& decoder = rig->decoder;
  int frames = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    switch (op & 3) {
      case 0: {
        if (at + 2 > size) return 0;
        size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        // The frame in a block of its own, as the receiver hands it over.
        uint8_t* block = new uint8_t[length + 3];
        for (size_t i = 0; i < length; ++i) block[i] = data[at + i];
        at += length;
        MediaBuffer frame;
        frame.data = block;
        frame.capacity = static_cast<uint32_t>(length + 3);
        frame.length = static_cast<uint32_t>(length);
        frame.dateWord = 126u << 16;
        ++frames;
        if (decoder.EmptyThisBuffer(&frame) != kMediaOk) __builtin_trap();
        decoder.SendCommand(kCmdStart, 0);
        // The frame came back (decoded or not) before the block goes.
        if (rig->upstream.returned != frames) __builtin_trap();
        delete[] block;
        break;
      }
      case 1:
        if (at < size) decoder.SetResolution(data[at++] & 7);
        break;
      case 2:
        if (at < size) decoder.SetCodec(data[at++] & 3);
        break;
      case 3:
        if ((op & 4) != 0 && at + 4 <= size) {
          int w = data[at] | data[at + 1] << 8, h = data[at + 2] | data[at + 3] << 8;
          at += 4;
          decoder.SetParameter(kParamWidth, &w);
          decoder.SetParameter(kParamHeight, &h);
        } else {
          decoder.SendCommand(kCmdReset, 0);
        }
        break;
    }
  }
  return 0;
}
