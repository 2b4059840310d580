// AMR-NB through lib_amr_dll: one storage-format frame into 160 samples at 8000 Hz.
#include <algorithm>
#include <cstring>

#include "amr_dll.h"
#include "audio/AudioCodec.h"

namespace {

class AmrCodec final : public AudioCodec {
 public:
  ~AmrCodec() override { Close(); }
  void Open() override {
    if (m_handle == nullptr) AMR_Decode_Init(&m_handle);
  }
  void Close() override { AMR_Decode_Exit(&m_handle); }

  size_t Decode(const uint8_t* frame, uint32_t length, int16_t* out, PcmFormat* format) override {
    // The library reads up to the longest frame whatever the header says; network frames may be
    // shorter, so they are padded into a zeroed frame of that size.
    uint8_t padded[AMR_MAX_FRAME_BYTES] = {};
    std::memcpy(padded, frame, std::min<size_t>(length, sizeof padded));
    AMR_Decode_Frame(m_handle, padded, out, 0);
    *format = PcmFormat{};
    return AMR_FRAME_SAMPLES;
  }

 private:
  void* m_handle = nullptr;
};

}  // namespace

std::unique_ptr<AudioCodec> MakeAmrCodec() {
  return std::make_unique<AmrCodec>();
}
