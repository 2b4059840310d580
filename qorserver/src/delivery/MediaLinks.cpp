#include "delivery/MediaLinks.h"

#include <sys/socket.h>
#include <unistd.h>

#include "Net.h"
#include "ProtoLines.h"

namespace qorsim {

namespace P = VennetProto;

namespace {
constexpr size_t kMaxLinkBacklog = 4 << 20;  // media bytes queued for a slow TCP media link
constexpr size_t kRecordTailSize = 7;        // channel word bytes and the marker
}  // namespace

MediaLink::~MediaLink() {
  close(fd_);
}

size_t MediaLink::Queue(uint32_t word, const std::vector<Packet>& packets) {
  const char tail[kRecordTailSize] = {static_cast<char>((word >> 16) & 0xFF),
                                      static_cast<char>(word & 0xFF),
                                      static_cast<char>((word >> 8) & 0xFF),
                                      0,
                                      0,
                                      0,
                                      static_cast<char>(0xFF)};
  size_t queued = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_) return 0;
    for (const Packet& p : packets) {
      // A stalled reader loses frames.
      if (backlog_.size() + sendingBytes_ + p.size() + kRecordTailSize > kMaxLinkBacklog) break;
      backlog_.append(reinterpret_cast<const char*>(p.data()), p.size());
      backlog_.append(tail, sizeof(tail));
      ++queued;
    }
  }
  Flush();
  return queued;
}

bool MediaLink::Flush() {
  std::string chunk;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sending_ || shut_ || backlog_.empty()) return !backlog_.empty();
    sending_ = true;
    chunk.swap(backlog_);
    sendingBytes_ = chunk.size();
  }
  for (;;) {
    size_t sent = 0;
    while (sent < chunk.size()) {
      const ssize_t n = send(fd_, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (sent < chunk.size()) {
      // The connection is full: what it did not take goes out first next time.
      backlog_.insert(0, chunk, sent, std::string::npos);
    }
    if (sent < chunk.size() || shut_ || backlog_.empty()) {
      sendingBytes_ = 0;
      sending_ = false;
      return !backlog_.empty();
    }
    chunk.clear();
    chunk.swap(backlog_);  // records queued while this thread was sending
    sendingBytes_ = chunk.size();
  }
}

void MediaLink::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_ = true;
    backlog_.clear();
  }
  shutdown(fd_, SHUT_RDWR);
}

std::shared_ptr<MediaLink> MediaLinks::Find(int linkId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = links_.find(linkId);
  return it == links_.end() ? nullptr : it->second;
}

bool MediaLinks::Has(int linkId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return links_.count(linkId) != 0;
}

void MediaLinks::Close(int linkId) {
  if (std::shared_ptr<MediaLink> link = Find(linkId)) link->Shutdown();
}

bool MediaLinks::FlushAll() {
  std::vector<std::shared_ptr<MediaLink>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, link] : links_) all.push_back(link);
  }
  bool waiting = false;
  for (auto& link : all) waiting = link->Flush() || waiting;
  return waiting;
}

void MediaLinks::CloseAll() {
  std::map<int, std::shared_ptr<MediaLink>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.swap(links_);
  }
  for (auto& [id, link] : all) link->Shutdown();
}

void MediaLinks::Serve(int fd, LinkOwners& owners, const StopSignal& stop) {
  net::Reader r(fd, stop.fd, kMaxLineBuffer);
  // First line: "SEVERNAME seq, <linkId>".
  while (r.Buffer().find("\r\n") == std::string::npos) {
    if (r.Fill(kIdleTimeoutMs) <= 0) {
      close(fd);
      return;
    }
  }
  std::string& buf = r.Buffer();
  const size_t eol = buf.find("\r\n");
  const std::string first = buf.substr(0, eol + 2);
  buf.erase(0, eol + 2);
  P::PROTO_BUF req{};
  P::ProtoParseLine(first.data(), static_cast<int>(first.size()), &req);
  const int linkId = req.paraNum > 0 ? ToInt(req.paras[0], 0) : 0;
  if (req.type != 0 || req.cmd != P::SEVERNAME || linkId <= 0 || !owners.MayAttach(linkId)) {
    close(fd);
    return;
  }
  auto link = std::make_shared<MediaLink>(linkId, fd);  // owns fd from here
  std::shared_ptr<MediaLink> previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::shared_ptr<MediaLink>& slot = links_[linkId];
    previous = std::move(slot);
    slot = link;
  }
  if (previous) previous->Shutdown();
  // The session may have ended between the check and the registration; its end closes only
  // links it can see, so look again now that this one is visible.
  if (owners.MayAttach(linkId)) {
    owners.Attached(linkId);
    // Then only heartbeats arrive. They get no answer: text on this link would be taken for the
    // start of the next media record.
    while (stop.running && r.Fill(1000) >= 0) {
      size_t end;
      while ((end = buf.find("\r\n")) != std::string::npos) {
        const std::string line = buf.substr(0, end + 2);
        buf.erase(0, end + 2);
        P::PROTO_BUF hb{};
        P::ProtoParseLine(line.data(), static_cast<int>(line.size()), &hb);
        if (hb.type == 0 && hb.cmd == P::CHB) ++heartbeats_;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = links_.find(linkId);
    if (it != links_.end() && it->second == link) links_.erase(it);
  }
  link->Shutdown();
}

}  // namespace qorsim
