// Frames released by a session's relay player become RTP packets for its clients.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "lumora/components/MediaDataRecord.h"
#include "orbelle/gateway/Gateway.h"

namespace orbelle {

namespace {

// Milliseconds of the day from the frame's time and date words.
uint32_t FrameTimeMs(const MediaDataRecord& record) {
  const uint32_t t = record.timeWord;
  return (t & 0x3FF) + ((t >> 16) & 0x3F) * 1000 + ((t >> 24) & 0x3F) * 60000 + (record.dateWord & 0x3F) * 3600000;
}

// The first four audio frames of a session (or after its last client left) are dropped.
constexpr int kAudioFramesDropped = 4;

// Video codec in the time word (bits 22-23).
const char* VideoCodecName(uint32_t timeWord) {
  switch ((timeWord >> 22) & 3) {
    case 1:
      return "H.265";
    case 2:
      return "H.264";
    case 3:
      return "JPEG";
    default:
      return "unknown";
  }
}

}  // namespace

void RtspGateway::OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr || user == nullptr) return;
  auto* session = static_cast<GatewaySession*>(user);
  session->gateway->OnMediaData(session, *static_cast<const MediaDataRecord*>(data));
}

void RtspGateway::OnMediaData(GatewaySession* session, const MediaDataRecord& record) {
  const auto released = std::chrono::steady_clock::now();
  const uint32_t ms = FrameTimeMs(record);
  const auto* bytes = static_cast<const uint8_t*>(record.data);
  if (bytes == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (record.kind == kDataVideoFrame) {
    // Said once per session: players cannot decode a stream the SDP names wrongly.
    const char* configured = m_config.videoPayload == kPayloadH264 ? "H.264" : "H.265";
    const char* sent = VideoCodecName(record.timeWord);
    if (!session->codecMismatchReported && std::strcmp(sent, configured) != 0) {
      std::printf("Identifier %d sends %s video but format:video is %s; players will not decode it\n",
                  session->identifier, sent, configured);
      session->codecMismatchReported = true;
    }
    m_packetsThisFrame = 0;
    session->video->PushFrame(bytes, record.length, ms * 90u);
    if (m_frameSentObserver) {
      const auto took = std::chrono::steady_clock::now() - released;
      m_frameSentObserver(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
                          m_packetsThisFrame);
    }
  } else if (record.kind == kDataAudioFrame && m_config.audioPayload != kPayloadNone) {
    if (session->audioFrameCount <= kAudioFramesDropped) {
      ++session->audioFrameCount;
      if (session->audioFrameCount <= kAudioFramesDropped) return;
    }
    const uint32_t rate = m_config.audioPayload == kPayloadAac ? static_cast<uint32_t>(m_config.aacHz) / 1000 : 8;
    session->audio->PushFrame(bytes, record.length, ms * rate);
  }
}

}  // namespace orbelle
