// lib_amr_dll over opencore-amrnb, which speaks the same storage format.
#include "amr_dll.h"

#include <cstring>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

extern "C" {

int AMR_Decode_Init(void** handle) {
  // This guards the address of the caller's variable; the value it holds is not looked at, so an
  // existing decoder there is overwritten without being freed.
  if (handle == nullptr) return -1;
  *handle = Decoder_Interface_init();
  return *handle != nullptr ? 0 : -1;
}

void AMR_Decode_Frame(void* handle, const unsigned char* frame, short* samples, int bad_frame) {
  if (samples == nullptr) return;
  // All 160 samples are cleared, so a caller that plays the buffer regardless does not repeat the
  // previous frame.
  if (handle == nullptr || frame == nullptr) {
    std::memset(samples, 0, AMR_FRAME_SAMPLES * sizeof(short));
    return;
  }
  Decoder_Interface_Decode(handle, frame, samples, bad_frame);
}

void AMR_Decode_Exit(void** handle) {
  // Taking the handle by address lets it be nulled below, which makes a second exit on the same
  // variable do nothing.
  if (handle == nullptr || *handle == nullptr) return;
  Decoder_Interface_exit(*handle);
  *handle = nullptr;
}

int AMR_Encode_Init(void** handle, int dtx) {
  if (handle == nullptr) return -1;
  *handle = Encoder_Interface_init(dtx != 0 ? 1 : 0);
  return *handle != nullptr ? 0 : -1;
}

int AMR_Encode_Frame(void* handle, const short* samples, unsigned char* out, int mode, int force_speech) {
  // The range is checked before the cast: MR475 to MR122 are 0 to 7, so 8, the enum's next value,
  // is turned away.
  if (handle == nullptr || samples == nullptr || out == nullptr || mode < MR475 || mode > MR122) return 0;
  // opencore filters its input in place; the caller's samples stay as they were.
  short copy[AMR_FRAME_SAMPLES];
  std::memcpy(copy, samples, sizeof(copy));
  const int n = Encoder_Interface_Encode(handle, static_cast<enum Mode>(mode), copy, out, force_speech);
  // Negative results become 0, leaving callers one value to test.
  return n > 0 ? n : 0;
}

void AMR_Encode_Exit(void** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  Encoder_Interface_exit(*handle);
  *handle = nullptr;
}

}  // extern "C"
