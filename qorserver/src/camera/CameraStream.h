// One stream of a camera channel to one client: its own thread encodes (or loops) the video,
// encodes the audio, cuts both into packets, passes them through the stream's fault stage and
// hands them to the sender at the camera's pace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Packetiser.h"
#include "camera/ReferenceRecord.h"
#include "camera/VideoFrameSource.h"
#include "faults/FaultStage.h"
#include "media/AudioEncoder.h"
#include "qorserver/Simulator.h"

namespace qorsim {

class PacketSender {
 public:
  virtual ~PacketSender() = default;
  // Sends packets in order; called from the stream's thread. False once the stream has ended
  // (nothing was sent).
  virtual bool Send(const std::vector<Packet>& packets) = 0;
};

struct CameraStreamStats {
  uint64_t videoFrames = 0;  // frames packetised
  uint64_t audioFrames = 0;
  uint64_t lateFrames = 0;  // frames skipped because the stream fell more than a second behind
  std::string error;        // why the stream sends nothing (encoder failure), else empty
};

class CameraStream {
 public:
  // name: "camera <id> channel <n>", used in messages. referenceBase: when not empty the stream
  // writes its reference record under that file-name base from the start.
  CameraStream(const ChannelConfig& channel, MarkerMode marker, LoopLibrary* loops, PacketSender* sender,
               std::string name, std::string referenceBase);
  ~CameraStream();  // stops and joins
  CameraStream(const CameraStream&) = delete;
  CameraStream& operator=(const CameraStream&) = delete;

  void Start();
  void RequestStop();  // does not wait
  void Join();

  // --- Run-time changes; they take effect at the next frame.
  void SetFaults(const FaultSettings& faults);
  void DropPackets(int n);
  void DropFrames(int n);
  void JumpClock(int64_t ms);
  // A new picture size (its class goes into the time words) or codec: the encoder is opened
  // anew, so the next frame is a key frame with parameter sets.
  void ChangeVideo(VideoCodec codec, int width, int height);
  bool StartReference(const std::string& base, std::string* error);
  void StopReference();

  CameraStreamStats Stats() const;
  FaultStage::Counters FaultCounters() const;

 private:
  void Run();
  bool OpenSources(std::string* error);
  void ProduceVideo(int64_t dueUs);
  void ProduceAudio(int64_t dueUs);
  // Through the fault stage to the sender; false when the sender has ended the stream.
  bool Send(std::vector<Packet> packets, bool isFrame, int64_t nowMs);
  void Flush(int64_t nowMs);
  std::chrono::system_clock::time_point CameraTime(int64_t dueUs) const;
  void Fail(const std::string& error);

  ChannelConfig channel_;  // the format in use (changed by ChangeVideo)
  const MarkerMode marker_;
  LoopLibrary* const loops_;
  PacketSender* const sender_;
  const std::string name_;

  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::optional<ChannelConfig> pendingVideo_;
  std::atomic<int64_t> clockOffsetMs_{0};
  FaultStage faults_;
  ReferenceRecord reference_;
  std::string pendingReference_;
  CameraStreamStats stats_;

  // Owned by the stream's thread.
  std::unique_ptr<VideoFrameSource> video_;
  std::unique_ptr<AudioEncoder> audio_;
  VideoPacketiser videoPackets_;
  AudioPacketiser audioPackets_;
  uint32_t nextFrameNumber_ = 0;
  bool videoFailed_ = false;
  int64_t startUs_ = 0;  // steady clock at the first frame
  std::chrono::system_clock::time_point startWall_;
};

}  // namespace qorsim
