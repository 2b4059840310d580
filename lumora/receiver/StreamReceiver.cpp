/*
 * Carries media from received packets to the decoders on two paths. On the receive path a packet
 * is parsed into units, units are gathered in a frame node by time word, and a complete node is
 * copied into one buffer and filed in the render list. On the tick path due frames leave that
 * list, go to the listener, and then to a decoder or back to the allocator. Assembly table, stream
 * clock and render list each have their own lock. An input buffer goes back to its owner when the
 * last node that uses it is released.
 */
#include "receiver/StreamReceiver.h"

#include <algorithm>
#include <cstring>

#include "components/MMTimerMgr.h"
#include "components/ResultCodes.h"
#include "log/PlayerLog.h"
#include "lumora/MediaDataRecord.h"
#include "platform/os.h"
#include "receiver/PacketParser.h"
#include "receiver/ReleasePolicy.h"
#include "receiver/TimeWord.h"

// Lock order: assembly, then clock, then render. The tick takes the clock lock and lets it go
// before it holds the render lock; the timeout sweep holds only the assembly lock.

namespace {

constexpr int kReceiverTimerSlot = 0;
constexpr int kJpegCodec = 3;
constexpr int kIdleSleepMs = 10;
// Sits just above the 16-bit sequence in sequenceWord, so Seq16 masks it off.
constexpr uint32_t kMarkerFlag = 0x10000u;
constexpr float kMaxFrameRate = 60.0f;
constexpr float kSmoothFrameRate = 12.5f;
constexpr int kCrowdedRenderList = 50;
// Input buffers the FEC stage rebuilt carry this in their reserved word.
constexpr uint32_t kRebuiltByFec = 1;

uint32_t Seq16(const MediaBuffer* f) {
  return f->sequenceWord & 0xFFFFu;
}

}  // namespace

CStreamReceiver::CStreamReceiver()
    : m_localTime(timeword::LocalNow), m_periodStartTick(plat::TickCount32()) {}

CStreamReceiver::~CStreamReceiver() {
  // The worker uses this object's members: it must end before they go.
  if (State() == kStateExecuting || WorkerRunning()) CMediaComponent::SendCommand(kCmdStop, 0);
  // With worker and timer both gone, nothing else walks the lists that are emptied below.
  UnregisterTimer();
  {
    std::lock_guard<std::mutex> g(m_assemblyLock);
    for (uint32_t b = 0; b < m_frames.GetBucketCount(); ++b) {
      while (FrameNode* node = m_frames.GetBucket(b)) ReleaseNode(node);
    }
  }
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Assembled frames belong to m_allocator, while input buffers go back through BufferDone; the
    // two must not be mixed up.
    m_render.Clear([this](MediaBuffer* f) { m_allocator.Free(f); });
  }
  while (MediaBuffer* b = m_inQueue.Get()) BufferDone(b);
}

// The source is called with the clock lock held, so it must not call ClockOffset or this method.
// An empty source brings back the default.
void CStreamReceiver::SetLocalTimeSource(std::function<uint32_t()> source) {
  std::lock_guard<std::mutex> g(m_clockLock);
  m_localTime = source ? std::move(source) : std::function<uint32_t()>(timeword::LocalNow);
}

int CStreamReceiver::SendCommand(int command, int parameter) {
  switch (command) {
    case kCmdStart: {
      const int r = CMediaComponent::SendCommand(command, parameter);
      // A start while the timer is still held keeps it, so this object is not registered twice.
      if (r == kMediaOk && m_timer == nullptr) {
        m_periodStartTick = plat::TickCount32();
        m_timer = MMTimerMgr::Get(kReceiverTimerSlot, m_tickPeriod.load());
        if (m_timer != nullptr) m_timer->Register(this);
      }
      return r;
    }
    case kCmdStop: {
      const int r = CMediaComponent::SendCommand(command, parameter);
      if (r == kMediaOk) UnregisterTimer();
      return r;
    }
    // Empties the input queue and the render list but leaves frames under assembly in place. The
    // settled record must go too: if the stream starts over with the same time words, its new
    // frames would be taken for leftovers.
    case kCmdReset: {
      {
        std::lock_guard<std::mutex> g(m_assemblyLock);
        m_settled.Clear();
      }
      Flush();
      return kMediaOk;
    }
    default:
      return CMediaComponent::SendCommand(command, parameter);
  }
}

void CStreamReceiver::UnregisterTimer() {
  if (m_timer == nullptr) return;
  m_timer->Unregister(this);  // waits for a tick in progress
  m_timer.reset();
}

int CStreamReceiver::SetParameter(int index, void* value) {
  if (index != kParamLatency) return CMediaComponent::SetParameter(index, value);
  if (value == nullptr) return kMediaBadParameter;
  m_latency = *static_cast<const int*>(value);
  return kMediaOk;
}

int CStreamReceiver::GetParameter(int index, void* value) {
  if (index != kParamLatency) return CMediaComponent::GetParameter(index, value);
  if (value == nullptr) return kMediaBadParameter;
  *static_cast<int*>(value) = m_latency.load();
  return kMediaOk;
}

int CStreamReceiver::ReturnBuffer(MediaBuffer* buffer) {
  m_allocator.Free(buffer);
  return kMediaOk;
}

// A positive interval also changes the release: a tick ends after one frame for the video decoder,
// clock release stops looking at the time, and audio no longer reaches its decoder.
void CStreamReceiver::SetPlayInterval(int ms) {
  if (ms <= 0) {
    m_tickPeriod = kDefaultTickMs;
    m_oneFramePerTick = false;
  } else {
    m_tickPeriod = ms;
    m_oneFramePerTick = true;
  }
  MMTimerMgr::Get(kReceiverTimerSlot, m_tickPeriod.load());
}

int CStreamReceiver::QueuedFrames() {
  std::lock_guard<std::mutex> g(m_renderLock);
  return m_render.Length();
}

uint64_t CStreamReceiver::FramesUnderAssembly() {
  std::lock_guard<std::mutex> g(m_assemblyLock);
  return m_frames.GetNumEntries();
}

int32_t CStreamReceiver::ClockOffset() {
  std::lock_guard<std::mutex> g(m_clockLock);
  return m_clock.Offset();
}

// Runs inside a call to the FEC stage. The packet lies in the stage's work area, which a later
// decode overwrites, so it is copied to a pool buffer and queued like a received one. On failure
// the buffer goes back to the pool and the packet is dropped.
bool CStreamReceiver::FeedRecovered(const uint8_t* packet, int length) {
  if (m_pool == nullptr || packet == nullptr || length <= 0) return false;
  MediaBuffer* b = m_pool->Take();
  if (b == nullptr) return false;
  if (b->data == nullptr || static_cast<uint32_t>(length) > b->capacity) {
    m_pool->GiveBack(b);
    return false;
  }
  std::memcpy(b->data, packet, static_cast<size_t>(length));
  b->length = static_cast<uint32_t>(length);
  b->refCount = 0;
  b->reserved = kRebuiltByFec;
  if (EmptyThisBuffer(b) != kMediaOk) {
    m_pool->GiveBack(b);
    return false;
  }
  return true;
}

CStreamReceiver::Stats CStreamReceiver::GetStats() const {
  Stats s;
  s.videoReleased = m_videoReleased;
  s.audioReleased = m_audioReleased;
  s.xorRepaired = m_xorRepaired;
  s.rsRebuilt = m_rsRebuilt;
  s.lost = m_lost;
  return s;
}

// ---- Receive loop ----

void CStreamReceiver::Process() {
  // Without a worker thread each call handles at most one input buffer.
  if (!IsThreaded()) {
    if (MediaBuffer* b = m_inQueue.Get()) HandleInput(b);
    return;
  }
  while (State() == kStateExecuting) {
    MediaBuffer* b = m_inQueue.Get();
    if (b == nullptr) {
      plat::SleepMsec(kIdleSleepMs);
      continue;
    }
    HandleInput(b);
  }
  // Groups are numbered from the 16-bit sequence and can come up again, so packets left from this
  // run could otherwise be mixed into groups of the next one.
  m_fec.Reset();
}

void CStreamReceiver::DropInput(MediaBuffer* input) {
  input->refCount = 0;
  BufferDone(input);
}

void CStreamReceiver::HandleInput(MediaBuffer* input) {
  // The upper limit keeps the cast to int below from turning negative.
  if (input->data == nullptr || input->length > input->capacity || input->length > 0x7FFFFFFFu) {
    DropInput(input);
    return;
  }
  m_units.clear();
  const int r = ParsePacket(input->data, static_cast<int>(input->length), &m_units, &m_fec);
  // A parity packet of a Reed-Solomon group makes no unit: only the FEC stage kept a copy.
  if (r != kMediaOk || m_units.empty()) {
    m_units.clear();
    DropInput(input);
    return;
  }

  {
    std::lock_guard<std::mutex> g(m_assemblyLock);
    // Read before the units are assembled, because the last of them may send the buffer back to
    // its owner.
    const bool rebuilt = input->reserved == kRebuiltByFec;
    // Set in full before the first unit is assembled, since a unit can complete its frame and drop
    // its reference at once. With three units that each complete a frame the count goes 3, 2, 1,
    // 0, and only the last drop returns the buffer.
    input->refCount = static_cast<int32_t>(m_units.size());
    bool taken = false;
    // The call stands left of the || so that it runs for every unit; the other way round, units
    // after the first one taken would be skipped.
    for (const MediaUnit& unit : m_units) taken = AssembleUnit(unit, input) || taken;
    m_units.clear();
    // A rebuilt packet that only repeats what a frame has (or had) repaired nothing.
    if (rebuilt && taken) ++m_rsRebuilt;
  }
  FeedXorRebuiltToFec();
}

bool CStreamReceiver::AssembleUnit(const MediaUnit& unit, MediaBuffer* input) {
  ObserveClock(unit);
  FrameNode* node = m_frames.Map(unit.timeWord, unit.timeWord);
  bool placed = true;
  if (node != nullptr) {
    placed = node->Insert(unit) == 0;
  } else {
    node = new FrameNode(unit);
    m_frames.Add(node);
    if (!timeword::IsAudio(unit.timeWord) && m_settled.Contains(unit.timeWord, plat::TickCount32()))
      node->MarkLeftover();
  }
  const bool taken = placed && !node->IsLeftover();
  // Attached even if the node refused the unit: the count set in HandleInput includes it, and only
  // ReleaseNode takes it off again.
  node->AttachSource(input);
  if (node->IsComplete()) {
    CompleteFrame(node);
    // Comes after CompleteFrame because the node's units point into the input buffers that this
    // may give back.
    ReleaseNode(node);
  }
  return taken;
}

// Outside the assembly lock: the stage may rebuild packets and queue them to this receiver.
void CStreamReceiver::FeedXorRebuiltToFec() {
  for (const std::vector<uint8_t>& packet : m_xorRebuilt) {
    // Bytes 2 and 3 hold the sequence, low byte first: 0x39 0x30 is 12345, which is index 5 of
    // group 1234.
    const uint32_t sequence = static_cast<uint32_t>(packet[2]) | static_cast<uint32_t>(packet[3]) << 8;
    m_fec.FeedDataPacket(sequence, packet.data(), static_cast<int>(packet.size()));
  }
  m_xorRebuilt.clear();
}

void CStreamReceiver::ObserveClock(const MediaUnit& unit) {
  std::lock_guard<std::mutex> g(m_clockLock);
  // Cleared before the sample is taken, so this very unit sets the new offset.
  if (unit.marker) m_clock.ClearOffset();
  int listLength = 0;
  // The list length matters only while a re-sync is pending; otherwise the render lock is not
  // taken for each unit.
  if (m_clock.ResyncCounter() >= StreamClock::kResyncPending) {
    std::lock_guard<std::mutex> r(m_renderLock);
    listLength = m_render.Length();
  }
  if (!m_clock.WantsSample(listLength)) return;
  int32_t correction = 0;
  if (m_clock.Observe(unit.timeWord, m_localTime(), m_latency.load(), listLength, &correction))
    PlayerLogWrite(3, "change time offset to = %d", static_cast<int>(correction));
}

void CStreamReceiver::CompleteFrame(FrameNode* node) {
  if (node->RepairedFromParity()) {
    if (!node->IsLeftover()) ++m_xorRepaired;
    // The rebuilt piece counts for its RS-FEC group as if it had arrived.
    std::vector<uint8_t> packet;
    // Only collected here, because the assembly lock is held; FeedXorRebuiltToFec passes it on
    // once the lock is free.
    if (node->RebuiltPiecePacket(&packet)) m_xorRebuilt.push_back(std::move(packet));
  }
  const auto total = static_cast<uint32_t>(node->TotalLength());
  MediaBuffer* frame = m_allocator.Alloc(total + 3);
  if (frame == nullptr || frame->data == nullptr) {
    m_allocator.Free(frame);
    return;
  }
  node->CopyOut(frame->data);
  frame->length = total;
  frame->timeWord = node->TimeWord();
  frame->dateWord = node->DateWord();
  // A lowest sequence of 0x1234 with the marker seen gives 0x11234.
  frame->sequenceWord =
      (static_cast<uint32_t>(node->LowestSequence()) & 0xFFFFu) | (node->MarkerSeen() ? kMarkerFlag : 0u);
  const uint32_t latencyClass = timeword::LatencyClass(frame->timeWord);
  // A class carried by the stream replaces the latency set through SetParameter.
  if (latencyClass != 0) m_latency = timeword::LatencyOfClass(latencyClass);

  AcceptFrame(frame, node->IsLeftover());
  // AcceptFrame has let go of the render lock by now. Resync may take it again through Flush, so
  // it cannot be called from in there.
  if (m_failedCount >= kResyncFailures) Resync();
}

// Takes over the frame: it ends up in the render list or is freed here. Failures are counted in
// m_failedCount, which makes CompleteFrame re-sync at kResyncFailures.
void CStreamReceiver::AcceptFrame(MediaBuffer* frame, bool leftover) {
  std::lock_guard<std::mutex> g(m_renderLock);
  const bool audio = timeword::IsAudio(frame->timeWord);
  const bool settles = !audio && !leftover;
  const uint32_t released = audio ? m_lastReleasedAudio.load() : m_lastReleasedVideo.load();
  const int latency = m_latency.load();

  if (released == 0) {
    m_failedCount = 0;
  } else {
    const int32_t d = timeword::Diff(frame->timeWord, released);
    // A frame at or before the last released time of its kind can no longer be played in order:
    // after 5000, one at 4960 gives -40 and is dropped.
    if (d <= 0) {
      ++m_failedCount;
      if (settles) SettleVideo(frame->timeWord, /*lost=*/true);
      PlayerLogWrite(0, "Discard out-of-date sequence = %d, timestamp = %d, Len = %d, rendertime = %d",
                     static_cast<int>(Seq16(frame)),
                     static_cast<int>(timeword::WithoutAudioFlag(frame->timeWord)),
                     static_cast<int>(frame->length), static_cast<int>(released));
      m_allocator.Free(frame);
      return;
    }
    // Checks the spacing under clock release. With latency 301 a frame 903 ms or more ahead is
    // late if over 50 frames are queued, and one within 150 ms is early above 12.5 fps. Such a
    // frame is still queued; a video frame only raises the failure count, and audio leaves it
    // alone.
    if (latency & 1) {
      const bool late = d >= 3 * latency && m_render.Length() > kCrowdedRenderList;
      const bool early = d <= latency / 2 && m_fps.load() > kSmoothFrameRate;
      if (!late && !early) {
        m_failedCount = 0;
      } else if (!audio) {
        ++m_failedCount;
        PlayerLogWrite(0, "out list length = %d, failed count = %d, diff = %d, fps = %f", m_render.Length(),
                       m_failedCount, static_cast<int>(d), static_cast<double>(m_fps.load()));
      }
    }
  }

  if (settles) SettleVideo(frame->timeWord, /*lost=*/false);
  if (m_render.Insert(frame) != kMediaOk) {
    m_allocator.Free(frame);
    return;
  }
  if (m_render.QueueHigh()) RaiseEvent(kInternalQueueHigh, nullptr);
}

void CStreamReceiver::SettleVideo(uint32_t timeWord, bool lost) {
  if (lost) ++m_lost;
  // The assembly lock guards m_settled. The sweep holds it directly, and AcceptFrame runs under
  // the one taken in HandleInput.
  m_settled.Add(timeWord, plat::TickCount32());
}

void CStreamReceiver::Resync() {
  m_failedCount = 0;
  // With both times at zero AcceptFrame takes the next frame whatever its time, so a stream that
  // jumped back is played again.
  m_lastReleasedVideo = 0;
  m_lastReleasedAudio = 0;
  if (m_latency.load() == release::kLocalModeLatency) Flush();
  PlayerLogWrite(3, "re sync time");
  std::lock_guard<std::mutex> g(m_clockLock);
  // Takes effect only once the render list has grown to kResyncListLength, unless the offset is
  // unset anyway.
  m_clock.RequestResync();
}

// Needs the assembly lock. fetch_sub returns the count before the drop, so 1 means that no other
// node or pending unit uses the buffer.
void CStreamReceiver::ReleaseNode(FrameNode* node) {
  for (MediaBuffer* source : node->Sources()) {
    if (source->refCount.fetch_sub(1) == 1) BufferDone(source);
  }
  m_frames.Remove(node);
  delete node;
}

void CStreamReceiver::Flush() {
  while (MediaBuffer* b = m_inQueue.Get()) BufferDone(b);
  {
    // The block ends before the clock lock is taken: holding render and then asking for clock
    // would reverse the lock order and could deadlock.
    std::lock_guard<std::mutex> g(m_renderLock);
    m_render.Clear([this](MediaBuffer* f) { m_allocator.Free(f); });
    m_lastReleasedVideo = 0;
    m_lastReleasedAudio = 0;
  }
  std::lock_guard<std::mutex> g(m_clockLock);
  m_clock.ClearOffset();
}

// ---- Tick ----

void CStreamReceiver::Tick() {
  const uint32_t tickNow = plat::TickCount32();
  uint32_t now;
  {
    std::lock_guard<std::mutex> g(m_clockLock);
    now = m_clock.Now(m_localTime());
  }
  auto* video = dynamic_cast<CVideoDecoderPort*>(m_next);

  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Read once, so that the whole pass uses one release method even if the stream changes the
    // latency meanwhile.
    const int latency = m_latency.load();
    const bool byClock = release::UsesClock(latency);
    const bool oneFramePerTick = m_oneFramePerTick.load();
    for (auto it = m_render.begin(); it != m_render.end();) {
      MediaBuffer* frame = *it;
      const bool audio = timeword::IsAudio(frame->timeWord);
      bool due;
      if (byClock) {
        // The length is read anew for each frame, so a flooded list is released only until it
        // falls below kFloodLength.
        due = release::ClockDue(timeword::Diff(now, frame->timeWord), release::ClockThreshold(audio, latency),
                                m_render.Length(), oneFramePerTick);
      } else if (audio) {
        // With latency 1000, audio goes out while more than 50 audio frames are queued; each
        // removal lowers the count, so the pass stops at 50.
        due = release::PacedAudioDue(m_render.AudioCount(), latency);
      } else {
        release::PacedVideo p;
        p.frameTime = frame->timeWord;
        // A release earlier in this pass has already moved these values. The elapsed time is then
        // 0, so a frame with a later time waits for another tick.
        p.lastReleasedVideo = m_render.LastReleasedVideo();
        p.span = m_render.Span();
        p.latency = latency;
        p.tickNow = tickNow;
        p.lastReleaseTick = m_render.LastVideoReleaseTick();
        due = release::PacedVideoDue(p);
      }
      if (!due) {
        // The scan goes on past a frame that is not due, because audio behind it may be: at
        // latency 1001 video waits 1001 ms but audio only 501.
        ++it;
        continue;
      }
      // Taken out first, since ReleaseFrame may free the frame.
      it = m_render.Remove(it);
      if (ReleaseFrame(frame, tickNow, video)) break;
    }
    if (m_render.Length() <= kQueueLowLength) RaiseEvent(kInternalQueueLow, nullptr);
  }

  ++m_tickCounter;
  if (m_tickCounter % kTicksPerCorrectionStep == 0) {
    std::lock_guard<std::mutex> g(m_clockLock);
    m_clock.Step();
  }
  if (m_tickCounter >= kTicksPerReport) {
    ReportFrameRate(tickNow);
    m_tickCounter = 0;
    SweepTimedOut(now);
  }
}

// Gives the frame away on every path and returns true when the tick should release nothing more.
// The render lock is held throughout, so an event handler that runs within the call must not ask
// for QueuedFrames.
bool CStreamReceiver::ReleaseFrame(MediaBuffer* frame, uint32_t tickNow, CVideoDecoderPort* video) {
  const bool audio = timeword::IsAudio(frame->timeWord);
  const uint32_t seq = Seq16(frame);
  if (!audio) {
    m_render.NoteVideoReleased(frame->timeWord, tickNow);
    // Has to see the frame before ReleaseVideo asks whether a key frame is awaited.
    m_loss.OnVideoFrame(seq, frame->data, frame->capacity, frame->length);
  }
  const uint32_t time = timeword::WithoutAudioFlag(frame->timeWord);
  (audio ? m_lastReleasedAudio : m_lastReleasedVideo) = time;
  PlayerLogWrite(0, "Render sequence = %d, timestamp = %d, Len = %d, rendertime = %d", static_cast<int>(seq),
                 static_cast<int>(time), static_cast<int>(frame->length), static_cast<int>(tickNow));

  MediaDataRecord record;
  record.kind = audio ? kDataAudioFrame : kDataVideoFrame;
  record.data = frame->data;
  record.length = frame->length;
  // Carries the codec for audio, but for video whether the marker was seen.
  record.extra = audio ? timeword::Codec(frame->timeWord) : (frame->sequenceWord & kMarkerFlag ? 1u : 0u);
  record.timeWord = time;
  record.dateWord = frame->dateWord;
  record.sequence = seq;
  // The record points into the frame, which may be freed right afterwards, so a listener must copy
  // what it wants to keep.
  RaiseEvent(kInternalData, &record);
  ++(audio ? m_audioReleased : m_videoReleased);

  if (audio) {
    ReleaseAudio(frame);
    return false;
  }
  return ReleaseVideo(frame, video);
}

bool CStreamReceiver::ReleaseVideo(MediaBuffer* frame, CVideoDecoderPort* video) {
  ++m_videoInPeriod;
  if (video == nullptr) {  // relay mode: the client has had the frame
    m_allocator.Free(frame);
    return false;
  }
  const int resolution = static_cast<int>(timeword::ResolutionClass(frame->timeWord));
  // Class 0 changes nothing. Otherwise the decoder is reset before it gets the first frame of the
  // new size.
  if (resolution != 0 && resolution != m_resolutionClass) {
    PlayerLogWrite(1, "Resolution change to = %d", resolution);
    video->SetResolution(resolution);
    video->SendCommand(kCmdReset, 0);
  }
  m_resolutionClass = resolution;

  if (static_cast<int>(timeword::Codec(frame->timeWord)) == kJpegCodec) {
    // Frames queued earlier are drained before the codec is switched. This branch does not wait
    // for a key frame.
    WaitForDecoder(video);
    video->SetCodec(kJpegCodec);
    HandOver(video, frame);
  } else if (m_loss.WaitingForKey()) {
    // Only the decoder misses this frame; the listener has already had it through kInternalData.
    m_allocator.Free(frame);
  } else {
    HandOver(video, frame);
    if (m_decodeTiming.load()) video->SendCommand(kCmdStart, 0);
  }
  return m_oneFramePerTick.load();
}

void CStreamReceiver::WaitForDecoder(CVideoDecoderPort* video) {
  if (!m_decodeTiming.load()) {
    video->WaitIdle();
    return;
  }
  // Without its own worker the decoder only drains when run from here; each run takes one
  // queued frame, so the queue's size bounds the wait.
  for (int i = 0; i < BufferQueue::kSlots && !video->InputQueue().Empty(); ++i)
    video->SendCommand(kCmdStart, 0);
}

void CStreamReceiver::HandOver(CMediaComponent* decoder, MediaBuffer* frame) {
  // A refused frame is still this object's to free; an accepted one must not be touched here
  // again.
  if (decoder->EmptyThisBuffer(frame) != kMediaOk) m_allocator.Free(frame);
}

void CStreamReceiver::ReleaseAudio(MediaBuffer* frame) {
  if (m_audioDecoder == nullptr) {
    m_allocator.Free(frame);
    return;
  }
  m_audioDecoder->SetCodec(static_cast<int>(timeword::Codec(frame->timeWord)));
  const int64_t seq = Seq16(frame);
  // After 10, a 12 is logged as a loss but 11 is not. The wrap from 65535 to 0 is not logged, as 0
  // is not larger.
  if (m_lastAudioSequence >= 0 && seq > m_lastAudioSequence + 1)
    PlayerLogWrite(1, "Lost Render Audio Sequence = %d", static_cast<int>(seq));
  m_lastAudioSequence = seq;
  if (m_speaker.load() && !m_oneFramePerTick.load()) {
    HandOver(m_audioDecoder, frame);
  } else {
    m_allocator.Free(frame);
  }
}

void CStreamReceiver::ReportFrameRate(uint32_t tickNow) {
  // A period without video stays open, so the next report spreads its frames over the whole pause.
  if (m_videoInPeriod <= 0) return;
  const uint32_t elapsed = std::max<uint32_t>(tickNow - m_periodStartTick, 1);
  // 50 frames in 2000 ms give 25.0. Listeners get the plain value, while m_fps is capped at
  // kMaxFrameRate.
  float fps = static_cast<float>(m_videoInPeriod / (elapsed * 0.001));
  RaiseEvent(kInternalFps, &fps);
  m_fps = std::min(fps, kMaxFrameRate);
  m_videoInPeriod = 0;
  m_periodStartTick = tickNow;
}

// Gives up frames that stayed incomplete for too long.
void CStreamReceiver::SweepTimedOut(uint32_t now) {
  std::lock_guard<std::mutex> g(m_assemblyLock);
  const int latency = m_latency.load();
  for (uint32_t b = 0; b < m_frames.GetBucketCount(); ++b) {
    FrameNode* next = nullptr;
    for (FrameNode* node = m_frames.GetBucket(b); node != nullptr; node = next) {
      // Fetched now because ReleaseNode deletes the node.
      next = node->fNextHashEntry;
      // Worked out again for each node, so the harder rule for a crowded table ends as soon as
      // enough nodes are gone.
      const bool crowded = m_frames.GetNumEntries() >= kCrowdedTable;
      const uint32_t released =
          timeword::IsAudio(node->TimeWord()) ? m_lastReleasedAudio.load() : m_lastReleasedVideo.load();
      if (released == 0 && !crowded) return;
      // With latency 500 a node is kept until the stream clock is 1500 ms past its time.
      if (timeword::Diff(now, node->TimeWord()) < 3 * latency) continue;
      // Unless the table is crowded, a node must also lie before the last released frame of its
      // kind, since until then it could still be played.
      if (timeword::Diff(released, node->TimeWord()) <= 0 && !crowded) continue;
      if (!timeword::IsAudio(node->TimeWord()) && !node->IsLeftover())
        SettleVideo(node->TimeWord(), /*lost=*/true);
      PlayerLogWrite(0, "Discard timeout sequence = %d, timestamp = %d, Len = %d",
                     static_cast<int>(node->LowestSequence()), static_cast<int>(node->TimeWord()),
                     static_cast<int>(node->TotalLength()));
      ReleaseNode(node);
    }
  }
}
