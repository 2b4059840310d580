// The player's microphone: talkback through the process-wide recorder, or sound the client
// captured itself and feeds in.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "amr_dll.h"
#include "audio/AudioRecorder.h"
#include "audio/TalkbackFrames.h"
#include "audio/TalkbackLine.h"
#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"

namespace {

constexpr int kMaxFeedBytes = 3200;  // 200 ms of PCM, ten AMR frames
constexpr size_t kMaxFeedFrames = 10;
// What the client feeds.
constexpr int kFeedPcm = 0;      // 8000 Hz mono 16-bit, encoded here with AMR
constexpr int kFeedEncoded = 1;  // frames the client encoded itself

}  // namespace

int CLumora::Mic_UnMute(int codec) {
  if (m_audioInFromClient) return -3;
  m_micState = true;
  CAudioRecorder* recorder = CAudioRecorder::getInstance();
  recorder->SetCodec(codec);
  recorder->RegisterPlayer(this);
  return 0;
}

int CLumora::Mic_Mute() {
  m_micState = false;
  CAudioRecorder::getInstance()->UnregisterPlayer(this);
  return 0;
}

int CLumora::SetAudioInFromClient(bool on) {
  m_audioInFromClient = on;
  if (!on) return 0;
  if (m_micState) Mic_Mute();
  if (m_amrEncoder == nullptr && !talkback::OpenAmrEncoder(&m_amrEncoder))
    PlayerLogWrite(5, "Error AMR_Encode_Init fail: %s", std::strerror(errno));
  return 0;
}

int CLumora::FeedAudioInDataFromClient(unsigned char* data, int len, int codec) {
  if (!m_audioInFromClient || m_cameraSession == -1) return -3;
  if (data == nullptr || len < 0) return -2;
  len = std::min(len, kMaxFeedBytes);
  std::vector<std::string> frames;
  if (codec == kFeedEncoded) {
    // Already encoded by the client: one argument as it stands.
    frames.push_back(talkback::EscapeArgument(data, static_cast<size_t>(len)));
  } else if (codec == kFeedPcm) {
    talkback::AppendAmrFrames(m_amrEncoder, data, static_cast<size_t>(len), kMaxFeedFrames, &frames);
  } else {
    return -3;
  }
  const int session = m_cameraSession;
  const std::string line = talkback::RequestLine(talkback::NextSequence(), session, frames);
  return CCameraMngr::getInstance()->SendControlCmd(session, line.c_str());
}

void CLumora::RegisterMicIfOn() {
  if (m_micState) CAudioRecorder::getInstance()->RegisterPlayer(this);
}

void CLumora::UnregisterMic() {
  if (CAudioRecorder* recorder = CAudioRecorder::Existing()) recorder->UnregisterPlayer(this);
}

void CLumora::ReleaseTalkback() {
  UnregisterMic();
  AMR_Encode_Exit(&m_amrEncoder);
}
