// Parameter-set reading, the SDP capture and the video packetizers on arbitrary bytes. Every
// packet must stay within one header and 1460 payload bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "orbelle/gateway/H265Parameters.h"
#include "orbelle/gateway/RtpPacketizer.h"

namespace {

constexpr size_t kMaxVideoPacket = orbelle::RtpPacketizer::kHeaderSize + orbelle::RtpPacketizer::kMaxPayload;

// The capture's file, removed again when the fuzzer exits.
struct SdpFile {
  std::string path = "/tmp/orbelle_h265_ptl_fuzz_" + std::to_string(::getpid()) + ".sdp";
  ~SdpFile() { std::remove(path.c_str()); }
};

const std::string& SdpPath() {
  static const SdpFile file;
  return file.path;
}

void CheckVideoPacket(const uint8_t* packet, size_t length) {
  if (length > kMaxVideoPacket || length <= orbelle::RtpPacketizer::kHeaderSize) __builtin_trap();
  volatile uint8_t last = packet[length - 1];  // the whole packet must be readable
  (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  orbelle::ProfileTierLevel ptl;
  if (orbelle::ReadProfileTierLevel(data, size, &ptl)) {
    if (ptl.profileSpace > 3 || ptl.tierFlag > 1 || ptl.profileId > 31 || ptl.levelId > 255 ||
        ptl.constraintFlags >> 48 != 0) {
      __builtin_trap();
    }
  }

  // Each input starts with no file, so a complete parameter set is written again.
  std::remove(SdpPath().c_str());
  orbelle::HevcParameterCapture capture(SdpPath());
  orbelle::RtpPacketizer h265(orbelle::kPayloadH265, 1, CheckVideoPacket);
  h265.SetNalObserver([&](const uint8_t* nal, size_t length) { capture.OnNalUnit(nal, length); });
  h265.PushFrame(data, size, 0);
  if (capture.SdpText().size() > 0 && capture.SdpText().rfind("m=video 0 RTP/AVP 96\r\n", 0) != 0)
    __builtin_trap();

  orbelle::RtpPacketizer h264(orbelle::kPayloadH264, 2, CheckVideoPacket);
  h264.PushFrame(data, size, 0);
  return 0;
}
