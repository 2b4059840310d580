// The audio decoder under arbitrary frames of every codec (AMR-NB, AAC, A-law, G.723.1), decoded
// one at a time: each codec's frame decoding, the accumulation buffer and the blocks cut from it.
// Every block reported is read through (an overrun shows under the address sanitizer) and must
// be no longer than a block can be; every frame goes back upstream.
// Input: frames, each one operation byte, a 16-bit length and the frame's bytes:
//   op & 3: the codec (time-word bits 22-23); op & 4: run the decoder's tick afterwards;
//   op & 8: reset the decoder afterwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "audio/AudioDecoder.h"
#include "lumora/MediaDataRecord.h"

namespace {

volatile uint32_t g_sink = 0;

int OnEvent(int internalEvent, void* data, void*) {
  if (internalEvent != kInternalData) return kMediaOk;
  const auto* record = static_cast<const MediaDataRecord*>(data);
  if (record->kind != kDataPcm || record->length > CAudioDecoder::kMaxBlockBytes) __builtin_trap();
  const auto* p = static_cast<const uint8_t*>(record->data);
  uint32_t s = 0;
  for (uint32_t i = 0; i < record->length; ++i) s += p[i];
  g_sink = g_sink + s;
  return kMediaOk;
}

const ComponentCallbacks kCallbacks = {&OnEvent, nullptr};

class Upstream : public CMediaComponent {
 public:
  int ReturnBuffer(MediaBuffer*) override {
    ++returned;
    return kMediaOk;
  }
  int returned = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Upstream upstream;
  CAudioDecoder decoder;
  decoder.SetReceiver(&upstream);
  decoder.SetCallbacks(&kCallbacks, nullptr);
  uint8_t threaded = 0;
  decoder.SetParameter(kParamThreaded, &threaded);
  decoder.SendCommand(kCmdLoad, 0);
  decoder.SendCommand(kCmdStart, 0);  // opens the codecs; not threaded, it stays idle

  int handed = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t op = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    at += 3;
    // A block of exactly the frame's size, so reading past it is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length > 0 ? length : 1]);
    if (length > 0) std::memcpy(bytes.get(), data + at, length);
    at += length;
    MediaBuffer frame;
    frame.data = bytes.get();
    frame.capacity = frame.length = static_cast<uint32_t>(length);
    frame.timeWord = 0x80000000u | static_cast<uint32_t>(op & 3) << 22;
    decoder.SetCodec(op & 3);
    if (decoder.EmptyThisBuffer(&frame) != kMediaOk) break;
    ++handed;
    decoder.Process();
    if (op & 4) decoder.Tick();
    if (op & 8) decoder.SendCommand(kCmdReset, 0);
  }
  decoder.Tick();
  decoder.SendCommand(kCmdStop, 0);
  if (upstream.returned != handed) __builtin_trap();
  return 0;
}
