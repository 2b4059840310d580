// The process-wide talkback recorder: captures the microphone through wave-in in 180 ms
// buffers, encodes each with the codec the last Mic_UnMute chose and sends the frames to the
// camera of every player whose microphone is on. It runs while a player is registered and is
// kept, idle, until the process ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_in.h"

class CLumora;

class CAudioRecorder {
 public:
  static constexpr uint32_t kCaptureBytes = 2880;  // 180 ms of 8000 Hz mono 16-bit PCM
  static constexpr int kCaptureHeaders = 2;

  // Made on first use.
  static CAudioRecorder* getInstance();
  // Null until a microphone operation made the recorder.
  static CAudioRecorder* Existing();

  void SetCodec(int codec) { m_codec = codec; }
  int GetCodec() const { return m_codec.load(); }
  // Adds the player unless present, then starts capturing.
  void RegisterPlayer(CLumora* player);
  // Removes the player; the last one out stops capturing.
  void UnregisterPlayer(CLumora* player);
  bool IsRegistered(const CLumora* player) const;

 private:
  CAudioRecorder();
  ~CAudioRecorder() = delete;  // lives as long as the process

  static void WaveInProc(HWAVEIN device, uint32_t message, uintptr_t instance, uintptr_t param1,
                         uintptr_t param2);
  void OpenDevice();
  void Start();
  void Stop();
  void Worker();
  void SendCaptured(const std::vector<uint8_t>& pcm);
  bool EncodeCaptured(const std::vector<uint8_t>& pcm, std::vector<std::string>* frames);

  std::vector<char> m_captureArea;
  WAVEHDR m_headers[kCaptureHeaders] = {};
  HWAVEIN m_waveIn = nullptr;
  void* m_amrEncoder = nullptr;  // used by the worker only
  std::atomic<int> m_codec{0};
  std::atomic<bool> m_g7231Reported{false};

  mutable std::mutex m_playersLock;  // guards m_players
  std::vector<CLumora*> m_players;

  std::mutex m_runLock;  // serialises Start and Stop; guards m_executing and m_worker
  bool m_executing = false;
  std::thread m_worker;

  std::mutex m_inputLock;  // guards m_input and m_stopWorker
  std::condition_variable m_inputReady;
  std::deque<std::vector<uint8_t>> m_input;
  bool m_stopWorker = false;
};
