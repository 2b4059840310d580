// Every camera stream the simulator runs: started and stopped by the control sessions, kept
// alive by UDP keep-alives (a silent UDP stream stops), changed at run time through the channel
// settings, and read by inspection. The table's lock guards the list and the live channel
// settings; camera threads never take it (their send state is their own, see StreamSender).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/VideoFrameSource.h"
#include "delivery/StreamSender.h"
#include "qorserver/Simulator.h"

namespace qorsim {

class StreamTable {
 public:
  StreamTable(const SimConfig& cfg, MediaOutlets& outlets);
  ~StreamTable();  // stops and joins every stream
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  struct StartRequest {
    int sessionId = 0;
    uint32_t word = 0;
    int streamId = 0;
    bool overTcp = false;
    sockaddr_in dest{};
  };

  bool HasChannel(uint32_t word) const;
  // Starts a stream, replacing the session's stream of the same channel. False for an unknown
  // channel.
  bool Start(const StartRequest& request);
  // The stop calls return once the stopped streams send nothing more; their camera threads are
  // joined later by JoinStopped.
  void Stop(int sessionId, uint32_t word);
  void StopSession(int sessionId);
  void StopAll();
  void JoinStopped();

  // --- Keep-alives (on the media thread).
  void ReadKeepAlives(int udpFd);
  // Stops UDP streams whose keep-alives stopped, and forgets the oldest ended streams.
  void ExpireSilent(int64_t nowMs);

  // --- Run-time channel changes. onConfig changes the channel's live settings (for streams
  // started later) under the table's lock and may refuse (false, *error set); onCamera then
  // changes every running stream of the channel, outside the lock. False (and *error) for an
  // unknown channel.
  bool ForChannel(uint32_t word, std::string* error, const std::function<bool(ChannelConfig&)>& onConfig,
                  const std::function<void(CameraStream&)>& onCamera);
  std::optional<ChannelConfig> LiveChannel(uint32_t word) const;
  // Streams write their reference record under "<dir>/cam<id>-ch<n>-s<stream>"; empty dir stops.
  bool SetReferenceDir(uint32_t word, const std::string& dir, std::string* error);

  // --- Inspection.
  std::vector<StreamInfo> Infos() const;
  uint64_t PacketsSent(uint32_t word) const;
  uint64_t KeepAlives(uint32_t word) const;

 private:
  using Streams = std::vector<std::shared_ptr<Stream>>;
  // Under mu_: closes the matching running streams and hands their sources to JoinStopped.
  Streams StopLocked(const std::function<bool(const Stream&)>& match);
  // Not under mu_: waits out a send each stopped stream may have in progress.
  static void Settle(const Streams& stopped);
  void StartSourceLocked(const std::shared_ptr<Stream>& stream, const ChannelConfig& channel);
  std::shared_ptr<ChannelCounters> CountersLocked(uint32_t word, bool create);

  const MarkerMode marker_;
  const int keepAliveTimeoutMs_;
  MediaOutlets& outlets_;
  LoopLibrary loops_;  // outlives every camera (declared before the streams)

  mutable std::mutex mu_;  // guards everything below
  std::map<uint32_t, ChannelConfig> liveChannels_;  // channel settings as changed at run time
  std::map<uint32_t, std::shared_ptr<ChannelCounters>> counters_;
  Streams streams_;  // ended streams stay for inspection (bounded)
  std::vector<std::shared_ptr<StreamSource>> stopped_;  // joined outside mu_
};

}  // namespace qorsim
