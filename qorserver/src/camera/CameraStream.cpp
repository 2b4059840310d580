/*
 * Run loops on the stream's own thread: it takes the earliest of the next video frame, the next
 * audio frame and the next packet the fault stage holds back, sleeps on wake_ until then and
 * produces what is due. ProduceVideo and ProduceAudio fetch a frame, stamp it with the camera's
 * time, cut it into packets, pass them through Send and enter the frame in the reference record.
 * Other threads reach the stream only through the stop flag, the clock offset and state under mu_,
 * and a format change waits in pendingVideo_ until the next video frame. The sender is called
 * without mu_ held.
 */
#include "camera/CameraStream.h"

#include <cstdio>

#include "camera/ChannelFormats.h"

namespace qorsim {
namespace {

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A stream that falls further behind than this skips ahead instead of bursting to catch up.
constexpr int64_t kMaxLagUs = 1000000;

}  // namespace

CameraStream::CameraStream(const ChannelConfig& channel, MarkerMode marker, LoopLibrary* loops,
                           PacketSender* sender, std::string name, std::string referenceBase)
    : channel_(channel),
      marker_(marker),
      loops_(loops),
      sender_(sender),
      name_(std::move(name)),
      faults_(channel.faults),
      pendingReference_(std::move(referenceBase)),
      videoPackets_(channel, marker),
      audioPackets_(channel.audioUnitsPerPacket) {}

CameraStream::~CameraStream() {
  RequestStop();
  Join();
}

void CameraStream::Start() {
  thread_ = std::thread([this] { Run(); });
}

void CameraStream::RequestStop() {
  stop_ = true;
  // Run tests stop_ with mu_ held before it sleeps. Notifying without the lock could fall between
  // that test and the sleep, and the wake-up would be lost.
  std::lock_guard<std::mutex> lock(mu_);
  wake_.notify_all();
}

void CameraStream::Join() {
  if (thread_.joinable()) thread_.join();
}

void CameraStream::SetFaults(const FaultSettings& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Set(faults);
}

void CameraStream::DropPackets(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.DropNextPackets(n);
}

void CameraStream::DropFrames(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.DropNextFrames(n);
}

void CameraStream::JumpClock(int64_t ms) {
  // Jumps add up: 5000 and then -2000 leave 3000 ms. Only the stamped time moves; pacing runs on
  // the steady clock.
  clockOffsetMs_ += ms;
}

void CameraStream::ChangeVideo(VideoCodec codec, int width, int height) {
  std::lock_guard<std::mutex> lock(mu_);
  // Starts from a change still waiting, if there is one, so a second call before the next frame
  // replaces the first one's codec and size.
  ChannelConfig next = pendingVideo_ ? *pendingVideo_ : channel_;
  next.codec = codec;
  next.width = width;
  next.height = height;
  next.resolution = ResolutionClassOf(width, height);
  pendingVideo_ = next;
}

bool CameraStream::StartReference(const std::string& base, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  return reference_.Open(base, error);
}

void CameraStream::StopReference() {
  std::lock_guard<std::mutex> lock(mu_);
  reference_.Close();
}

CameraStreamStats CameraStream::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

FaultStage::Counters CameraStream::FaultCounters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.Stats();
}

void CameraStream::Fail(const std::string& error) {
  std::fprintf(stderr, "qorsim: %s: %s\n", name_.c_str(), error.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  stats_.error = error;
}

bool CameraStream::OpenSources(std::string* error) {
  video_ = OpenVideoFrameSource(channel_, nextFrameNumber_, loops_, error);
  if (!video_) return false;
  // Audio that is already open survives a video format change; its encoder is not restarted.
  if (channel_.audioCodec != AudioCodec::kNone && !audio_) {
    audio_ = OpenAudioEncoder(AudioFormatOf(channel_), error);
    if (!audio_) return false;
  }
  return true;
}

std::chrono::system_clock::time_point CameraStream::CameraTime(int64_t dueUs) const {
  // Built from the due time, not the time of sending, so a late frame still gets an evenly spaced
  // stamp. Due 40000 us after the start with an offset of 1000 ms gives startWall_ + 1.04 s.
  return startWall_ + std::chrono::microseconds(dueUs - startUs_) +
         std::chrono::milliseconds(clockOffsetMs_.load());
}

bool CameraStream::Send(std::vector<Packet> packets, bool isFrame, int64_t nowMs) {
  if (packets.empty()) return true;
  std::vector<Packet> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.Push(std::move(packets), isFrame, nowMs);
    // What comes out need not be what went in: the stage may hold these packets back or release
    // earlier ones. An empty result counts as success.
    faults_.TakeDue(nowMs, &out);
  }
  if (out.empty() || sender_->Send(out)) return true;
  stop_ = true;
  return false;
}

// Sends held packets whose time has come even when no new frame pushes them out.
void CameraStream::Flush(int64_t nowMs) {
  std::vector<Packet> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    faults_.TakeDue(nowMs, &out);
  }
  if (!out.empty() && !sender_->Send(out)) stop_ = true;
}

void CameraStream::ProduceVideo(int64_t dueUs) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pendingVideo_) {
      channel_ = *pendingVideo_;
      pendingVideo_.reset();
      video_.reset();
      // A new format gets a fresh try after an encoder failure.
      videoFailed_ = false;
    }
  }
  if (videoFailed_) return;  // until the format changes
  if (!video_) {
    std::string error;
    if (!OpenSources(&error)) {
      videoFailed_ = true;
      Fail(error);
      return;
    }
  }
  std::string error;
  const EncodedFrame* next = video_->Next(&error);
  if (next == nullptr) {
    videoFailed_ = true;
    Fail(error);
    video_.reset();
    return;
  }
  const EncodedFrame& frame = *next;
  // Kept outside the source, so one opened after a format change can continue the count.
  nextFrameNumber_ = frame.number + 1;
  uint32_t timeWord = 0, dateWord = 0;
  WallClockWords(CameraTime(dueUs), static_cast<int>(channel_.codec), channel_.resolution, false, &timeWord,
                 &dateWord, channel_.latencyClass);
  // Read before Packetise, since the record wants the sequence number of the frame's first packet.
  const uint16_t firstSeq = videoPackets_.NextSequence();
  VideoPackets packets =
      videoPackets_.Packetise(frame.bytes.data(), frame.bytes.size(), frame.key, timeWord, dateWord);
  const int64_t nowMs = SteadyUs() / 1000;
  // The record holds what reached the network (or the fault stage): a frame cut off by the
  // stream's end is left out.
  if (!Send(std::move(packets.frame), true, nowMs)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.videoFrames;
    reference_.AddVideo(channel_.codec, frame, firstSeq, timeWord);
  }
  // The result can be ignored: on failure Send has already set stop_, which ends Run.
  Send(std::move(packets.parity), false, nowMs);
}

void CameraStream::ProduceAudio(int64_t dueUs) {
  EncodedFrame frame;
  std::string error;
  if (!audio_->Next(&frame, &error)) {
    Fail(error);
    // Only audio ends here; Run tests audio_ before each use and goes on with video.
    audio_.reset();
    return;
  }
  uint32_t timeWord = 0, dateWord = 0;
  WallClockWords(CameraTime(dueUs), static_cast<int>(channel_.audioCodec), 0, true, &timeWord, &dateWord,
                 channel_.latencyClass);
  Packet packet;
  uint16_t seq = 0;
  const bool complete =
      audioPackets_.Add(frame.bytes.data(), frame.bytes.size(), timeWord, dateWord, &packet, &seq);
  // A frame that does not complete a packet is recorded at once, before its packet is sent.
  if (complete && !Send({std::move(packet)}, false, SteadyUs() / 1000)) return;
  std::lock_guard<std::mutex> lock(mu_);
  ++stats_.audioFrames;
  reference_.AddAudio(channel_.audioCodec, frame, seq, timeWord);
}

void CameraStream::Run() {
  {
    std::string error;
    if (!OpenSources(&error)) {
      Fail(error);
      std::unique_lock<std::mutex> lock(mu_);
      // Nothing can be sent, but the thread stays until it is told to stop, with the reason
      // readable in Stats.
      wake_.wait(lock, [this] { return stop_.load(); });
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!pendingReference_.empty() && !reference_.Open(pendingReference_, &error)) {
      std::fprintf(stderr, "qorsim: %s: reference record: %s\n", name_.c_str(), error.c_str());
    }
  }
  // Both clocks are read after the sources are open, so time spent encoding a loop does not count
  // as lag.
  startUs_ = SteadyUs();
  startWall_ = std::chrono::system_clock::now();
  int64_t videoIndex = 0;  // frames since startUs_ (moved on when the stream skips ahead)
  int64_t audioElapsedUs = 0;
  while (!stop_) {
    // Computed from the index instead of adding up a rounded period, so no drift builds up: at 30
    // fps frame 1 is due at 33333 us and frame 3 at exactly 100000. fps must not be zero.
    const int64_t videoDue = startUs_ + videoIndex * 1000000 / channel_.fps;
    const int64_t audioDue = audio_ ? startUs_ + audioElapsedUs : INT64_MAX;
    int64_t nowUs = SteadyUs();
    int64_t due = std::min(videoDue, audioDue);
    {
      std::unique_lock<std::mutex> lock(mu_);
      const int64_t faultDueMs = faults_.NextDueMs();
      // INT64_MAX means nothing is held; multiplying it would overflow.
      if (faultDueMs != INT64_MAX) due = std::min(due, faultDueMs * 1000);
      if (due > nowUs) {
        wake_.wait_for(lock, std::chrono::microseconds(due - nowUs), [this] { return stop_.load(); });
        continue;
      }
    }
    if (videoDue <= nowUs) {
      if (nowUs - videoDue > kMaxLagUs) {
        // At 25 fps and 1.2 s behind, 1200000 * 25 / 1000000 skips 30 frames. The source is not
        // asked for them, so its frame numbers show no gap.
        const int64_t skip = (nowUs - videoDue) * channel_.fps / 1000000;
        videoIndex += skip;
        std::lock_guard<std::mutex> lock(mu_);
        stats_.lateFrames += static_cast<uint64_t>(skip);
      } else {
        ProduceVideo(videoDue);
        ++videoIndex;
      }
    }
    if (audio_ && audioDue <= nowUs) {
      if (nowUs - audioDue > kMaxLagUs) {
        audioElapsedUs = nowUs - startUs_;
      } else {
        ProduceAudio(audioDue);
        // ProduceAudio may just have closed the encoder.
        if (audio_) audioElapsedUs += audio_->FrameDurationUs();
      }
    }
    Flush(SteadyUs() / 1000);
  }
}

}  // namespace qorsim
