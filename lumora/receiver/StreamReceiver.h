// The first component of every player. Its worker turns queued packets into frames (pieces
// gathered, losses repaired) and files them by time into the render list; its tick, run by
// MMTimerMgr slot 0, releases the frames that are due to the client and the decoders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CommonUtilitiesLib/OSHashTable.h"
#include "components/BufferPool.h"
#include "components/MediaComponent.h"
#include "receiver/DecoderPorts.h"
#include "receiver/FrameNode.h"
#include "receiver/LossCheck.h"
#include "receiver/MediaUnit.h"
#include "receiver/RenderList.h"
#include "receiver/RsFecStage.h"
#include "receiver/SettledFrames.h"
#include "receiver/StreamClock.h"

class MMTimerMgr;

// Parameter 1: the latency in ms (int).
inline constexpr int kParamLatency = 1;

class CStreamReceiver : public CMediaComponent, public FecSink {
 public:
  static constexpr uint32_t kAssemblyBuckets = 1193;
  static constexpr int kResyncFailures = 125;
  static constexpr int kDefaultTickMs = 10;
  static constexpr int kTicksPerCorrectionStep = 25;
  static constexpr int kTicksPerReport = 250;
  static constexpr int kQueueLowLength = 250;
  static constexpr uint64_t kCrowdedTable = 1000;

  CStreamReceiver();
  ~CStreamReceiver() override;

  int SendCommand(int command, int parameter) override;
  int SetParameter(int index, void* value) override;
  int GetParameter(int index, void* value) override;
  int ReturnBuffer(MediaBuffer* buffer) override;
  void Tick() override;
  void Process() override;

  // Rebuilt packets from the FEC stage go back into the input queue in a pool buffer, to be
  // parsed like received ones.
  bool FeedRecovered(const uint8_t* packet, int length) override;

  // The player's pool, for rebuilt packets. Set before start.
  void SetPool(BufferPool* pool) { m_pool = pool; }
  // 0: tick every 10 ms; otherwise tick every ms and release one video frame per tick.
  // Re-times MMTimerMgr slot 0, which serves the receivers of every player.
  void SetPlayInterval(int ms);
  // Clear: audio frames are never passed to the audio decoder.
  void SetSpeaker(bool on) { m_speaker = on; }
  void SetAudioDecoder(CAudioDecoderPort* decoder) {
    m_audioDecoder = decoder;
    if (decoder != nullptr) decoder->SetReceiver(this);
  }
  // Set: the video decoder has no worker and is run once from the tick per frame.
  void SetDecodeTiming(bool onTick) { m_decodeTiming = onTick; }
  // The local wall-clock time word; tests replace it. An empty function restores the clock.
  void SetLocalTimeSource(std::function<uint32_t()> source);

  // Observers.
  int Latency() const { return m_latency.load(); }
  int TickPeriod() const { return m_tickPeriod.load(); }
  bool OneFramePerTick() const { return m_oneFramePerTick.load(); }
  int QueuedFrames();
  uint64_t FramesUnderAssembly();
  int32_t ClockOffset();
  int AssembledFramesOut() const { return m_allocator.Outstanding(); }
  float FrameRateEstimate() const { return m_fps.load(); }

  // What happened to the stream so far (counted since construction).
  // Each lost packet counts as repaired once, by the stage whose rebuilt copy a frame took.
  struct Stats {
    uint64_t videoReleased = 0;
    uint64_t audioReleased = 0;
    uint64_t xorRepaired = 0;  // frames completed by rebuilding a piece from XOR parity
    uint64_t rsRebuilt = 0;    // packets rebuilt by the FEC stage that a frame took
    uint64_t lost = 0;         // video frames that never reached the release (out of date, or
                               // incomplete at the timeout sweep), each counted once
  };
  Stats GetStats() const;

 private:
  using FrameTable = OSHashTable<FrameNode, uint32_t>;

  void HandleInput(MediaBuffer* input);
  // Files one unit of input into its frame; false when the unit added nothing to a frame still
  // to come.
  bool AssembleUnit(const MediaUnit& unit, MediaBuffer* input);
  void ObserveClock(const MediaUnit& unit);
  void CompleteFrame(FrameNode* node);
  // leftover: the frame repeats one released or given up before.
  void AcceptFrame(MediaBuffer* frame, bool leftover);
  void SettleVideo(uint32_t timeWord, bool lost);
  void FeedXorRebuiltToFec();
  void Resync();
  void ReleaseNode(FrameNode* node);
  void DropInput(MediaBuffer* input);
  void Flush();

  // Returns true when the visit of the render list ends after this frame.
  bool ReleaseFrame(MediaBuffer* frame, uint32_t tickNow, CVideoDecoderPort* video);
  bool ReleaseVideo(MediaBuffer* frame, CVideoDecoderPort* video);
  void ReleaseAudio(MediaBuffer* frame);
  void WaitForDecoder(CVideoDecoderPort* video);
  void HandOver(CMediaComponent* decoder, MediaBuffer* frame);
  void ReportFrameRate(uint32_t tickNow);
  void SweepTimedOut(uint32_t now);
  void UnregisterTimer();

  // Assembly lock: the frames under assembly and the per-packet work.
  std::mutex m_assemblyLock;
  FrameTable m_frames{kAssemblyBuckets};
  SettledFrames m_settled;
  std::vector<MediaUnit> m_units;
  int m_failedCount = 0;
  BufferPool* m_pool = nullptr;

  // Worker thread only: the FEC stage, and the piece packets XOR parity rebuilt for it.
  RsFecStage m_fec{this};
  std::vector<std::vector<uint8_t>> m_xorRebuilt;

  // Render lock: the render list, its counts and pacing state, the release history.
  std::mutex m_renderLock;
  RenderList m_render;
  std::atomic<uint32_t> m_lastReleasedVideo{0};  // without bit 31; 0 = none
  std::atomic<uint32_t> m_lastReleasedAudio{0};
  LossCheck m_loss;
  int64_t m_lastAudioSequence = -1;
  int m_resolutionClass = 0;

  // Clock lock.
  std::mutex m_clockLock;
  StreamClock m_clock;
  std::function<uint32_t()> m_localTime;

  CountedAllocator m_allocator;
  std::atomic<int> m_latency{0};
  std::atomic<float> m_fps{0.0f};
  std::atomic<int> m_tickPeriod{kDefaultTickMs};
  std::atomic<bool> m_oneFramePerTick{false};
  std::atomic<bool> m_speaker{true};
  std::atomic<bool> m_decodeTiming{false};
  CAudioDecoderPort* m_audioDecoder = nullptr;
  std::shared_ptr<MMTimerMgr> m_timer;  // held while registered: it outlives an engine shut-down

  // Tick-thread state.
  int m_tickCounter = 0;
  int m_videoInPeriod = 0;
  uint32_t m_periodStartTick = 0;

  std::atomic<uint64_t> m_videoReleased{0}, m_audioReleased{0}, m_xorRepaired{0}, m_rsRebuilt{0}, m_lost{0};
};
