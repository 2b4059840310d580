/*
 * Decodes queued audio frames on one path and delivers the resulting PCM on another. Process
 * decodes a frame, passes a changed format to the renderer and gathers the PCM in m_accumulation;
 * when enough is there, FinishBlock copies it into an allocated block. Tick takes the finished
 * blocks, reports them to the client and plays or frees them. The two paths exchange blocks
 * through m_blocks, under m_blockLock. Played blocks come back through ReturnBuffer, which frees
 * them.
 */
#include "audio/AudioDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "audio/AudioRenderer.h"
#include "components/MMTimerMgr.h"
#include "log/PlayerLog.h"
#include "lumora/MediaDataRecord.h"
#include "lumora/TimeWord.h"

namespace {

constexpr uint32_t kAudioFlag = 0x80000000u;

// Frames gathered into one speech block; AAC blocks are counted in bytes.
int FramesPerBlock(int codec) {
  switch (codec) {
    case kAudioG7231:
      // Ten G.723.1 frames of 240 samples are 10 x 480 = 4800 bytes, which is kSpeechBlockBytes.
      return 10;
    case kAudioAmr:
    case kAudioAlaw:
      // Frames of 160 samples are 320 bytes each, and 15 x 320 is again 4800.
      return 15;
    default:
      return 0;
  }
}

}  // namespace

CAudioDecoder::CAudioDecoder()
    : m_codecs{MakeG7231Codec(), MakeAmrCodec(), MakeAacCodec(), MakeAlawCodec()},
      m_accumulation(new (std::nothrow) uint8_t[kAccumulationBytes]()),
      m_framePcm(new (std::nothrow) int16_t[AudioCodec::kMaxFrameSamples]) {}

CAudioDecoder::~CAudioDecoder() {
  // Started without a thread it stays idle, but its ticks still come.
  if (m_timer != nullptr) m_timer->Unregister(this);
  // The worker decodes with this object's members.
  if (State() == kStateExecuting || WorkerRunning()) SendCommand(kCmdStop, 0);
  FreeBlocks();
}

uint32_t CAudioDecoder::BlockBytes(int codec, const PcmFormat& format) {
  if (codec != kAudioAac) return kSpeechBlockBytes;
  // Whole sample frames, at most one device buffer: above 64 kHz the blocks get shorter than
  // rate x 1.536 bytes instead of outgrowing what the renderer can play at once.
  const uint32_t frameBytes = static_cast<uint32_t>(std::max(format.channels, 1)) * 2;
  // The size follows the rate alone: 8000 Hz gives 12288 bytes and 44100 Hz gives 67737, which for
  // stereo is then cut to 67736, a multiple of 4.
  const uint64_t bytes = static_cast<uint64_t>(std::max(format.rate, 0)) * 12288 / 8000;
  const uint32_t capped = static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxBlockBytes));
  // The lower bound of one sample frame keeps a rate of 0 from giving empty blocks.
  return std::max(capped - capped % frameBytes, frameBytes);
}

int CAudioDecoder::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdStart: {
      if (State() != kStateIdle) return kMediaBadState;
      m_timer = MMTimerMgr::Get(kTimerSlot, kTickMs);
      if (m_timer != nullptr) m_timer->Register(this);
      OpenCodecs();
      return CMediaComponent::SendCommand(command, parameter);
    }
    case kCmdStop: {
      if (m_timer != nullptr) m_timer->Unregister(this);
      // The worker ends before the codecs it decodes with are closed.
      const int r = CMediaComponent::SendCommand(command, parameter);
      CloseCodecs();
      return r;
    }
    case kCmdReset: {
      while (MediaBuffer* frame = m_inQueue.Get()) ReturnFrame(frame);
      FreeBlocks();
      return CMediaComponent::SendCommand(command, parameter);
    }
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

void CAudioDecoder::OpenCodecs() {
  for (auto& codec : m_codecs) codec->Open();
}

void CAudioDecoder::CloseCodecs() {
  for (auto& codec : m_codecs) codec->Close();
}

void CAudioDecoder::SetCodec(int codec) {
  // The mask keeps the value a valid index into the four codecs: 5 becomes 1, kAudioAmr.
  m_codec = codec & 3;
}

void CAudioDecoder::SetMute(bool mute) {
  m_mute = mute;
}

int CAudioDecoder::ReturnBuffer(MediaBuffer* buffer) {
  m_allocator.Free(buffer);
  return kMediaOk;
}

void CAudioDecoder::Process() {
  TakeQueued([this](MediaBuffer* frame) { DecodeFrame(frame); });
}

void CAudioDecoder::DecodeFrame(MediaBuffer* frame) {
  if (Renderer() != nullptr && m_callbacks != nullptr && m_callbacks->event != nullptr)
    RaiseEvent(kInternalRecord, frame);
  const int codec =
      (frame->timeWord & kAudioFlag) ? static_cast<int>(timeword::Codec(frame->timeWord)) : m_codec.load();
  if (m_accumulation != nullptr && m_framePcm != nullptr) {
    PcmFormat format;
    const size_t samples = m_codecs[codec]->Decode(frame->data, frame->length, m_framePcm.get(), &format);
    if (samples > 0) {
      UseFormat(format);
      Accumulate(codec, m_framePcm.get(), samples);
    }
  }
  ReturnFrame(frame);
}

void CAudioDecoder::UseFormat(const PcmFormat& format) {
  {
    std::lock_guard<std::mutex> g(m_formatLock);
    // m_format starts as 8000 Hz mono, as the renderer's own does, so speech from the start
    // reopens no device.
    if (format == m_format) return;
    m_format = format;
  }
  // Called after the lock is released, so OutputFormat does not wait while the device is closed
  // and opened.
  if (CAudioRenderer* renderer = Renderer()) renderer->Reconfigure(format.channels, format.rate);
}

void CAudioDecoder::Accumulate(int codec, const int16_t* samples, size_t count) {
  const uint32_t bytes = static_cast<uint32_t>(count * sizeof(int16_t));
  const int framesPerBlock = FramesPerBlock(codec);
  // Speech frames have fixed places in the block; AAC PCM is appended. What would run past the
  // buffer is cut off.
  const uint32_t at = framesPerBlock > 0 ? static_cast<uint32_t>(m_frameCount) * bytes : m_byteTotal & ~1u;
  // AAC PCM fits whole: m_byteTotal is below the block size, at most 98304, before a frame is
  // added, and a frame adds at most 32768 bytes, which together make the buffer's 131072.
  const uint32_t fits = at < kAccumulationBytes ? std::min(bytes, kAccumulationBytes - at) : 0;
  if (fits > 0) std::memcpy(m_accumulation.get() + at, samples, fits);
  if (framesPerBlock == 0) m_byteTotal = at + fits;
  ++m_frameCount;

  if (framesPerBlock > 0) {
    if (m_frameCount >= framesPerBlock) FinishBlock(kSpeechBlockBytes);
    return;
  }
  // m_format is read without m_formatLock because only UseFormat writes it, earlier on this same
  // path.
  const uint32_t blockBytes = BlockBytes(codec, m_format);
  if (m_byteTotal >= blockBytes) FinishBlock(blockBytes);
}

void CAudioDecoder::FinishBlock(uint32_t bytes) {
  MediaBuffer* block = m_allocator.Alloc(bytes);
  // If the allocation fails the gathered PCM is lost, but the counters below still restart, so the
  // next block begins at offset 0.
  if (block != nullptr) {
    std::memcpy(block->data, m_accumulation.get(), bytes);
    block->length = bytes;
    // The block's format, as the client is told it.
    block->reserved = static_cast<uint32_t>(m_format.rate / 1000 + m_format.channels * 256);
    std::lock_guard<std::mutex> g(m_blockLock);
    m_blocks.push_back(block);
  }
  m_frameCount = 0;
  m_byteTotal = 0;
}

void CAudioDecoder::Tick() {
  std::deque<MediaBuffer*> blocks;
  {
    std::lock_guard<std::mutex> g(m_blockLock);
    // Taking the whole queue at once keeps the lock free during the client's callback and the
    // device writes.
    blocks.swap(m_blocks);
  }
  CAudioRenderer* renderer = Renderer();
  if (blocks.empty() && renderer != nullptr) renderer->SendCommand(kCmdStart, 0);
  for (MediaBuffer* block : blocks) {
    if (block == nullptr) {
      PlayerLogWrite(5, "abnormal: audio out buffer packet null");
      continue;
    }
    MediaDataRecord record;
    record.kind = kDataPcm;
    record.data = block->data;
    record.length = block->length;
    // For 8000 Hz mono this is 8 + 256 = 264; for 44100 Hz stereo it is 44 + 512 = 556.
    record.extra = block->reserved;
    // Reported before the hand-over, since a block the renderer has accepted may be returned and
    // freed.
    RaiseEvent(kInternalData, &record);
    if (renderer == nullptr || m_mute.load()) {
      m_allocator.Free(block);
      continue;
    }
    if (renderer->EmptyThisBuffer(block) != kMediaOk) m_allocator.Free(block);
    renderer->SendCommand(kCmdStart, 0);
  }
  if (renderer != nullptr && !m_mute.load()) renderer->SendCommand(kCmdStart, 0);
}

CAudioRenderer* CAudioDecoder::Renderer() const {
  // Null when nothing follows this decoder or the next component is of another type; blocks are
  // then reported and freed.
  return dynamic_cast<CAudioRenderer*>(m_next);
}

void CAudioDecoder::ReturnFrame(MediaBuffer* frame) {
  if (m_prev != nullptr) m_prev->ReturnBuffer(frame);
}

void CAudioDecoder::FreeBlocks() {
  std::deque<MediaBuffer*> blocks;
  {
    std::lock_guard<std::mutex> g(m_blockLock);
    blocks.swap(m_blocks);
  }
  for (MediaBuffer* block : blocks) m_allocator.Free(block);
}

PcmFormat CAudioDecoder::OutputFormat() {
  std::lock_guard<std::mutex> g(m_formatLock);
  return m_format;
}

int CAudioDecoder::WaitingBlocks() {
  // Counts finished blocks that no tick has taken yet.
  std::lock_guard<std::mutex> g(m_blockLock);
  return static_cast<int>(m_blocks.size());
}

namespace components {

// The player's factory (player/ComponentFactory.cpp) makes the audio components here.
CAudioDecoderPort* NewAudioDecoder() {
  return new (std::nothrow) CAudioDecoder();
}

CMediaComponent* NewAudioRenderer() {
  return new (std::nothrow) CAudioRenderer();
}

}  // namespace components
