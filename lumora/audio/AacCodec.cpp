// AAC through FAAD2: the decoder initialises from the first frame (ADTS), and a frame it cannot
// decode makes it start over with a new decoder, the frame dropped.
#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "audio/AudioCodec.h"

namespace {

class AacCodec final : public AudioCodec {
 public:
  ~AacCodec() override { Close(); }

  void Open() override {
    if (m_handle == nullptr) m_handle = NewDecoder();
    m_initialised = false;
  }

  void Close() override {
    if (m_handle != nullptr) NeAACDecClose(m_handle);
    m_handle = nullptr;
    m_initialised = false;
  }

  size_t Decode(const uint8_t* frame, uint32_t length, int16_t* out, PcmFormat* format) override {
    if (m_handle == nullptr || length == 0) return 0;
    // FAAD2 takes the data as writable; it is not written.
    auto* data = const_cast<unsigned char*>(frame);
    if (!m_initialised) {
      unsigned long rate = 0;
      unsigned char channels = 0;
      if (NeAACDecInit(m_handle, data, length, &rate, &channels) < 0) {
        // A failed start can leave parts of the decoder made that a second start would
        // allocate again; a new decoder starts clean.
        Close();
        Open();
        return 0;
      }
      m_initialised = true;
    }
    NeAACDecFrameInfo info{};
    const auto* samples = static_cast<const int16_t*>(NeAACDecDecode(m_handle, &info, data, length));
    if (samples == nullptr || info.error != 0) {
      Close();
      Open();
      return 0;
    }
    if (info.samples == 0 || info.channels == 0 || info.samplerate == 0) return 0;
    const size_t n = std::min<size_t>(info.samples, kMaxFrameSamples);
    std::memcpy(out, samples, n * sizeof(int16_t));
    *format = PcmFormat{static_cast<int>(info.samplerate), static_cast<int>(info.channels)};
    return n;
  }

 private:
  static NeAACDecHandle NewDecoder() {
    NeAACDecHandle handle = NeAACDecOpen();
    if (handle == nullptr) return nullptr;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
    config->defObjectType = LC;
    config->defSampleRate = 8000;
    config->outputFormat = FAAD_FMT_16BIT;
    config->downMatrix = 0;
    config->useOldADTSFormat = 0;
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(handle, config);
    return handle;
  }

  NeAACDecHandle m_handle = nullptr;
  bool m_initialised = false;
};

}  // namespace

std::unique_ptr<AudioCodec> MakeAacCodec() {
  return std::make_unique<AacCodec>();
}
