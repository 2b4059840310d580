/*
 * Captures microphone sound and sends it, encoded, to the camera sessions of the registered
 * players. The wave-in callback copies each filled buffer into m_input; the worker takes it out,
 * encodes it once and sends one request line per player's session. Registering a player starts the
 * device and the worker, and removing the last one stops both. The player list, the input queue
 * and the running state each have their own lock.
 */
#include "audio/AudioRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "amr_dll.h"
#include "audio/TalkbackFrames.h"
#include "audio/TalkbackLine.h"
#include "log/PlayerLog.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"

namespace {

// A worker that falls this far behind drops the oldest sound rather than sending it late.
constexpr size_t kMaxQueuedBuffers = 32;

std::atomic<CAudioRecorder*> gRecorder{nullptr};

}  // namespace

CAudioRecorder* CAudioRecorder::getInstance() {
  static CAudioRecorder* const instance = [] {
    auto* r = new CAudioRecorder;
    // Set only after the constructor has returned, so Existing gives null or a fully built
    // recorder.
    gRecorder = r;
    return r;
  }();
  return instance;
}

CAudioRecorder* CAudioRecorder::Existing() {
  return gRecorder.load();
}

CAudioRecorder::CAudioRecorder() : m_captureArea(kCaptureBytes * kCaptureHeaders) {
  PlayerLogWrite(0, "Create Audio recorder instance");
  if (!talkback::OpenAmrEncoder(&m_amrEncoder))
    PlayerLogWrite(5, "Error AMR_Encode_Init fail: %s", std::strerror(errno));
  OpenDevice();
}

void CAudioRecorder::OpenDevice() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 8000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 16000;
  const MMRESULT r = waveInOpen(&m_waveIn, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&WaveInProc),
                                reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
  if (r != MMSYSERR_NOERROR) {
    PlayerLogWrite(5, "Error waveInOpen fail: %u", r);
    // With a null handle Start and Stop skip the device, and the worker runs without input.
    m_waveIn = nullptr;
    return;
  }
  for (int i = 0; i < kCaptureHeaders; ++i) {
    WAVEHDR& h = m_headers[i];
    h.lpData = m_captureArea.data() + i * kCaptureBytes;
    h.dwBufferLength = kCaptureBytes;
    const MMRESULT p = waveInPrepareHeader(m_waveIn, &h, sizeof(h));
    if (p != MMSYSERR_NOERROR) {
      PlayerLogWrite(5, "Error waveInPrepareHeader fail: %u", p);
      continue;
    }
    waveInAddBuffer(m_waveIn, &h, sizeof(h));
  }
}

void CAudioRecorder::WaveInProc(HWAVEIN device, uint32_t message, uintptr_t instance, uintptr_t param1,
                                uintptr_t /*param2*/) {
  if (message != WIM_DATA) return;
  auto* self = reinterpret_cast<CAudioRecorder*>(instance);
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
  // Copied before the header is queued again, since the device may overwrite its memory from then
  // on.
  std::vector<uint8_t> captured(bytes, bytes + header->dwBytesRecorded);
  waveInAddBuffer(device, header, sizeof(*header));
  if (captured.empty()) return;
  std::lock_guard<std::mutex> g(self->m_inputLock);
  // 32 buffers of 180 ms are 5.76 seconds of sound.
  if (self->m_input.size() >= kMaxQueuedBuffers) self->m_input.pop_front();
  self->m_input.push_back(std::move(captured));
  self->m_inputReady.notify_one();
}

void CAudioRecorder::RegisterPlayer(CLumora* player) {
  {
    std::lock_guard<std::mutex> g(m_playersLock);
    if (std::find(m_players.begin(), m_players.end(), player) == m_players.end()) m_players.push_back(player);
  }
  Start();
}

void CAudioRecorder::UnregisterPlayer(CLumora* player) {
  bool empty;
  {
    std::lock_guard<std::mutex> g(m_playersLock);
    m_players.erase(std::remove(m_players.begin(), m_players.end(), player), m_players.end());
    empty = m_players.empty();
  }
  // Called without m_playersLock: Stop joins the worker, which takes that lock in SendCaptured, so
  // holding it here could leave each waiting for the other.
  if (empty) Stop();
}

bool CAudioRecorder::IsRegistered(const CLumora* player) const {
  std::lock_guard<std::mutex> g(m_playersLock);
  return std::find(m_players.begin(), m_players.end(), player) != m_players.end();
}

void CAudioRecorder::Start() {
  std::lock_guard<std::mutex> g(m_runLock);
  if (m_executing) return;
  {
    std::lock_guard<std::mutex> in(m_inputLock);
    m_input.clear();  // what was heard while nobody listened
    // The last Stop left this true; a new worker would see it and end at once.
    m_stopWorker = false;
  }
  if (m_waveIn != nullptr) waveInStart(m_waveIn);
  m_worker = std::thread(&CAudioRecorder::Worker, this);
  m_executing = true;
}

void CAudioRecorder::Stop() {
  std::lock_guard<std::mutex> g(m_runLock);
  if (!m_executing) return;
  if (m_waveIn != nullptr) waveInStop(m_waveIn);
  {
    std::lock_guard<std::mutex> in(m_inputLock);
    // Set under m_inputLock so the worker cannot miss it between testing the condition and
    // starting to wait.
    m_stopWorker = true;
    m_inputReady.notify_one();
  }
  m_worker.join();
  m_executing = false;
}

void CAudioRecorder::Worker() {
  std::unique_lock<std::mutex> g(m_inputLock);
  for (;;) {
    m_inputReady.wait(g, [this] { return m_stopWorker || !m_input.empty(); });
    // Tested before the queue is read, so buffers still waiting at a stop are not sent.
    if (m_stopWorker) return;
    std::vector<uint8_t> pcm = std::move(m_input.front());
    m_input.pop_front();
    g.unlock();
    SendCaptured(pcm);
    g.lock();
  }
}

bool CAudioRecorder::EncodeCaptured(const std::vector<uint8_t>& pcm, std::vector<std::string>* frames) {
  if (m_codec.load() == talkback::kCodecAmr) {
    // A full buffer of 2880 bytes is 1440 samples, the length of nine AMR frames of 160.
    talkback::AppendAmrFrames(m_amrEncoder, pcm.data(), pcm.size(), pcm.size(), frames);
    return true;
  }
  if (talkback::AppendG7231Frames(pcm.data(), pcm.size(), frames)) return true;
  // The exchange lets only the first failure through, so the log gets one line rather than one per
  // buffer.
  if (!m_g7231Reported.exchange(true)) PlayerLogWrite(5, "G.723.1 talkback not sent: no G.723.1 encoder");
  return false;
}

void CAudioRecorder::SendCaptured(const std::vector<uint8_t>& pcm) {
  std::vector<std::string> frames;
  if (!EncodeCaptured(pcm, &frames) || frames.empty()) return;
  // One number serves every session this buffer goes to, and none is used up when there are no
  // frames to send.
  const int sequence = talkback::NextSequence();
  // Sessions are collected under the lock and sent after it, so a slow server link never holds
  // up a player registering or leaving.
  std::vector<int> sessions;
  {
    std::lock_guard<std::mutex> g(m_playersLock);
    // Only session numbers leave the lock; no player pointer is used after it, when a player may
    // already have unregistered.
    for (const CLumora* p : m_players) sessions.push_back(p->GetCameraSession());
  }
  CCameraMngr* manager = CCameraMngr::getInstance();
  for (int session : sessions) {
    const std::string line = talkback::RequestLine(sequence, session, frames);
    if (!line.empty()) manager->SendControlCmd(session, line.c_str());
  }
}
