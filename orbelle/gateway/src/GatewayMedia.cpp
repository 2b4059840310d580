// Frames released by a session's relay player become RTP packets for its clients.
#include <chrono>
#include <cstdio>

#include "lumora/MediaDataRecord.h"
#include "lumora/TimeWord.h"
#include "orbelle/gateway/Gateway.h"

namespace orbelle {

namespace {

// Milliseconds of the day from the frame's time and date words.
uint32_t FrameTimeMs(const MediaDataRecord& record) {
  return timeword::MillisOfDay(record.timeWord, record.dateWord);
}

// The first four audio frames of a session (or after its last client left) are dropped.
constexpr int kAudioFramesDropped = 4;

// The time word's video codec: 1 H.265, 2 H.264, 3 JPEG.
const char* VideoCodecName(uint32_t codec) {
  static const char* const kNames[] = {"unknown", "H.265", "H.264", "JPEG"};
  return kNames[codec & 3];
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
    const uint32_t configured = m_config.videoPayload == kPayloadH264 ? 2 : 1;
    const uint32_t sent = timeword::Codec(record.timeWord);
    if (sent != configured && !session->codecMismatchReported) {
      std::printf("Identifier %d sends %s video but format:video is %s; players will not decode it\n",
                  session->identifier, VideoCodecName(sent), VideoCodecName(configured));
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
