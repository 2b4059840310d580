// The TCP media link: one connection per control session (named by its link id in the first
// line) carrying the records of every TCP stream of that session, each packet followed by its
// channel word and the marker 00 00 00 FF. Camera threads queue records and send what the
// connection takes at once; the media thread sends the rest. A slow reader loses frames, not
// the simulator's time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Packetiser.h"
#include "server/StopSignal.h"

namespace qorsim {

class MediaLink {
 public:
  MediaLink(int linkId, int fd) : linkId_(linkId), fd_(fd) {}
  ~MediaLink();  // closes the connection
  MediaLink(const MediaLink&) = delete;
  MediaLink& operator=(const MediaLink&) = delete;

  int LinkId() const { return linkId_; }
  // Queues one record per packet (as many as the bounded backlog takes) and sends what the
  // connection takes now. Returns how many records were queued.
  size_t Queue(uint32_t channelWord, const std::vector<Packet>& packets);
  // Sends what the connection takes now; true when bytes are still waiting.
  bool Flush();
  // Ends the connection for both sides; queued records are dropped.
  void Shutdown();

 private:
  const int linkId_;
  const int fd_;
  std::mutex mu_;  // guards everything below; never held across a send
  std::string backlog_;
  size_t sendingBytes_ = 0;  // taken out of the backlog by the thread now sending
  bool sending_ = false;     // one thread sends at a time, so records keep their order
  bool shut_ = false;
};

// The first-line check: which link ids may attach, and what to do once one has.
class LinkOwners {
 public:
  virtual ~LinkOwners() = default;
  virtual bool MayAttach(int linkId) = 0;  // a logged-in, connected session
  virtual void Attached(int linkId) = 0;   // told the session (the "USER" notice)
};

class MediaLinks {
 public:
  // Serves one connection on the media link port until it ends; owns fd.
  void Serve(int fd, LinkOwners& owners, const StopSignal& stop);

  std::shared_ptr<MediaLink> Find(int linkId) const;
  bool Has(int linkId) const;
  void Close(int linkId);  // the session has ended
  // Sends what every link's connection takes now; true when some bytes are still waiting.
  bool FlushAll();
  void CloseAll();
  int Heartbeats() const { return heartbeats_; }

 private:
  mutable std::mutex mu_;  // guards links_
  std::map<int, std::shared_ptr<MediaLink>> links_;
  std::atomic<int> heartbeats_{0};
};

}  // namespace qorsim
