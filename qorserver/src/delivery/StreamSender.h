// A camera stream's own send state and the path its packets take to the client: UDP from the
// simulator's media socket, or records on the session's TCP media link. The camera thread sends
// without any lock the rest of the simulator takes, so streams never queue behind each other
// or behind the control, information and inspection work.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraStream.h"
#include "delivery/MediaLinks.h"
#include "delivery/StreamGate.h"

namespace qorsim {

// Where streams send, and the switches that pause either way.
struct MediaOutlets {
  int udpFd = -1;  // set before the first stream starts
  MediaLinks* links = nullptr;
  std::atomic<bool> udpPaused{false};
  std::atomic<bool> tcpPaused{false};
};

// Packets sent and keep-alives received for one channel word, over every stream of it.
struct ChannelCounters {
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> keepAlives{0};
};

struct StreamSource;

// One client's stream of one channel.
struct Stream {
  Stream(int sessionId, uint32_t word, int streamId, bool overTcp, const sockaddr_in& dest,
         std::shared_ptr<ChannelCounters> channel)
      : sessionId(sessionId),
        word(word),
        streamId(streamId),
        overTcp(overTcp),
        dest(dest),
        channel(std::move(channel)) {}

  // Fixed from the start: read by any thread without a lock.
  const int sessionId;  // control session that asked for it
  const uint32_t word;
  const int streamId;  // the id announced in ACDPORT
  const bool overTcp;  // port 0: the session's TCP media link
  const sockaddr_in dest;
  const std::shared_ptr<ChannelCounters> channel;

  // The send state: kept by the camera thread; closed (and waited out) when the stream stops.
  StreamGate gate;
  std::atomic<uint64_t> packetsSent{0};

  // Guarded by the stream table's lock.
  bool timedOut = false;
  uint64_t keepAlives = 0;
  int64_t lastKeepAliveMs = 0;
  std::string referenceBase;
  std::shared_ptr<StreamSource> source;  // null once stopped
  CameraStreamStats finalStats;          // kept when the source stops
};

class StreamSender : public PacketSender {
 public:
  StreamSender(std::shared_ptr<Stream> stream, MediaOutlets& outlets)
      : stream_(std::move(stream)), outlets_(outlets) {}
  // Called on the camera thread only. False once the stream has stopped (nothing sent).
  bool Send(const std::vector<Packet>& packets) override;

 private:
  uint64_t SendOverUdp(const std::vector<Packet>& packets);
  uint64_t SendOverLink(const std::vector<Packet>& packets);

  const std::shared_ptr<Stream> stream_;
  MediaOutlets& outlets_;
};

// A stream's running camera. The sender outlives the camera thread: the camera is joined first.
struct StreamSource {
  std::unique_ptr<StreamSender> sender;
  std::unique_ptr<CameraStream> camera;
};

}  // namespace qorsim
