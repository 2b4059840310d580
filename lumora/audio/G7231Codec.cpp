// G.723.1 frames: no decoder is built in yet, so they give no PCM. The first frame a decoder
// drops is logged; a G.723.1 decoder slots in here.
#include "audio/AudioCodec.h"
#include "log/PlayerLog.h"

namespace {

class G7231Codec final : public AudioCodec {
 public:
  size_t Decode(const uint8_t* /*frame*/, uint32_t /*length*/, int16_t* /*out*/, PcmFormat* format) override {
    if (!m_logged) {
      m_logged = true;
      PlayerLogWrite(5, "G.723.1 frames dropped: no G.723.1 decoder");
    }
    *format = PcmFormat{};
    return 0;
  }

 private:
  bool m_logged = false;
};

}  // namespace

std::unique_ptr<AudioCodec> MakeG7231Codec() {
  return std::make_unique<G7231Codec>();
}
