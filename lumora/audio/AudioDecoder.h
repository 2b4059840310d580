// The audio decoder between the receiver and the audio renderer: decodes each audio frame to
// 16-bit PCM, gathers the PCM into blocks (about 300 ms of speech, or a rate-dependent size for
// AAC), and on its 50 ms tick reports each block to the client and hands it to the renderer.
// Muted, it keeps decoding and reporting but frees the blocks instead of playing them.
//
// The frame's own time word names its codec (SetCodec keeps the latest for frames that carry
// none), so frames queued before a codec change still decode with the codec they were sent in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio/AudioCodec.h"
#include "components/BufferPool.h"
#include "receiver/DecoderPorts.h"

class MMTimerMgr;
class CAudioRenderer;

class CAudioDecoder : public CAudioDecoderPort {
 public:
  static constexpr uint32_t kAccumulationBytes = 131072;
  static constexpr uint32_t kSpeechBlockBytes = 4800;
  // The renderer's device buffers hold this much; AAC blocks are cut to it.
  static constexpr uint32_t kMaxBlockBytes = 98304;
  static constexpr int kTimerSlot = 1;
  static constexpr int kTickMs = 50;

  CAudioDecoder();
  ~CAudioDecoder() override;

  int SendCommand(int command, int parameter) override;
  int ReturnBuffer(MediaBuffer* buffer) override;  // a block the renderer is done with
  void Tick() override;
  void Process() override;

  void SetCodec(int codec) override;
  void SetMute(bool mute) override;

  // Bytes in the block the PCM of this format and codec is gathered into.
  static uint32_t BlockBytes(int codec, const PcmFormat& format);

  // Observers.
  PcmFormat OutputFormat();
  int WaitingBlocks();
  int BlocksOut() const { return m_allocator.Outstanding(); }

 private:
  void DecodeFrame(MediaBuffer* frame);
  // Takes the format, and tells the renderer when it changed.
  void UseFormat(const PcmFormat& format);
  void Accumulate(int codec, const int16_t* samples, size_t count);
  void FinishBlock(uint32_t bytes);
  CAudioRenderer* Renderer() const;
  void ReturnFrame(MediaBuffer* frame);
  void FreeBlocks();
  void OpenCodecs();
  void CloseCodecs();

  std::array<std::unique_ptr<AudioCodec>, 4> m_codecs;
  std::unique_ptr<uint8_t[]> m_accumulation;
  std::unique_ptr<int16_t[]> m_framePcm;  // one frame's samples
  int m_frameCount = 0;
  uint32_t m_byteTotal = 0;  // AAC
  PcmFormat m_format;        // of the PCM gathered; what the renderer was told
  std::mutex m_formatLock;   // m_format, for observers

  CountedAllocator m_allocator;
  std::mutex m_blockLock;
  std::deque<MediaBuffer*> m_blocks;

  std::atomic<int> m_codec{kAudioG7231};
  std::atomic<bool> m_mute{false};
  std::shared_ptr<MMTimerMgr> m_timer;
};
