// Frames released by a session's relay player become RTP packets for its clients.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <functional>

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

constexpr uint32_t kVideoClockHz = 90000;
constexpr uint32_t kNarrowbandClockHz = 8000;  // AMR and A-law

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
  if (record.data == nullptr) return;
  // Frames of one session go out one at a time and in order; this lock is the session's alone,
  // so holding it while sending keeps no one else waiting.
  std::lock_guard<std::mutex> frame(session->frameLock);
  std::function<void(uint64_t, size_t)> observer;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    PacketizeLocked(session, record);
    if (record.kind == kDataVideoFrame) observer = m_frameSentObserver;
  }
  session->fanout.Send(m_rtpFd);
  if (observer) {
    const auto took = std::chrono::steady_clock::now() - released;
    observer(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
             session->fanout.PacketCount());
  }
  session->fanout.Clear();
}

void RtspGateway::PacketizeLocked(GatewaySession* session, const MediaDataRecord& record) {
  const uint32_t ms = FrameTimeMs(record);
  const auto* bytes = static_cast<const uint8_t*>(record.data);
  bool video = false;
  if (record.kind == kDataVideoFrame) {
    // Said once per session: players cannot decode a stream the SDP names wrongly.
    const uint32_t configured = m_config.videoPayload == kPayloadH264 ? 2 : 1;
    const uint32_t sent = timeword::Codec(record.timeWord);
    if (sent != configured && !session->codecMismatchReported) {
      std::printf("Identifier %d sends %s video but format:video is %s; players will not decode it\n",
                  session->identifier, VideoCodecName(sent), VideoCodecName(configured));
      session->codecMismatchReported = true;
    }
    video = true;
    session->video->PushFrame(bytes, record.length, session->videoClock.AtRate(ms, kVideoClockHz));
  } else if (record.kind == kDataAudioFrame && m_config.audioPayload != kPayloadNone) {
    if (session->audioFrameCount <= kAudioFramesDropped) {
      ++session->audioFrameCount;
      if (session->audioFrameCount <= kAudioFramesDropped) return;
    }
    const uint32_t timestamp = m_config.audioPayload == kPayloadAac
                                   ? session->audioClock.AacFrame(ms, static_cast<uint32_t>(m_config.aacHz))
                                   : session->audioClock.AtRate(ms, kNarrowbandClockHz);
    session->audio->PushFrame(bytes, record.length, timestamp);
  } else {
    return;
  }
  if (session->fanout.PacketCount() == 0) return;
  for (const ClientDestination& client : session->clients) {
    const sockaddr_in& destination = video ? client.video : client.audio;
    const int port = ntohs(destination.sin_port);
    if (client.interleaved) {
      // Channel 0 names the video; an interleaved client without an audio channel gets no audio.
      if (!video && port == 0) continue;
      session->fanout.AddInterleavedClient(client.interleaved, port);
    } else if (port != 0) {
      session->fanout.AddUdpClient(destination);
    }
  }
}

}  // namespace orbelle
