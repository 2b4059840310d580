/*
 * Serves control connections and lets other threads reach them. Serve registers a session, cuts
 * the input into lines for HandleLine and calls EndSession when the reading loop stops. Notices,
 * drops and inspection find sessions through the table under mu_, while the descriptor is used
 * under the session's writeMu. The two locks are never held together here: targets are copied as
 * shared pointers first, so a slow client does not block the table.
 */
#include "control/ControlSessions.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Net.h"
#include "ProtoLines.h"

namespace qorsim {

namespace P = VennetProto;

namespace {
constexpr size_t kMaxKeptSessions = 1024;
}

void ControlSessions::SetAnnouncedPorts(uint16_t infoPort, uint16_t udpMediaPort) {
  infoPort_ = infoPort;
  udpPort_ = udpMediaPort;
}

void ControlSessions::Serve(int fd) {
  auto s = std::make_shared<Session>();
  socklen_t len = sizeof(s->peer);
  getpeername(fd, reinterpret_cast<sockaddr*>(&s->peer), &len);
  s->peerAddress = net::AddressText(s->peer);
  s->peerPort = ntohs(s->peer.sin_port);
  s->fd = fd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s->id = nextSessionId_++;
    sessions_[s->id] = s;
    // Ended sessions stay for inspection; keep the table bounded.
    for (auto it = sessions_.begin(); sessions_.size() > kMaxKeptSessions && it != sessions_.end();) {
      it = it->second->connected ? std::next(it) : sessions_.erase(it);
    }
  }
  net::Reader reader(fd, stop_.fd, kMaxLineBuffer);
  while (stop_.running) {
    if (reader.Fill(1000) < 0) break;  // closed, error, stop, or a line longer than the buffer
    std::string& buf = reader.Buffer();
    size_t eol;
    // One read may bring several lines or part of one; an unfinished tail stays in the buffer
    // until its CR LF arrives.
    while ((eol = buf.find("\r\n")) != std::string::npos) {
      const std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 2);
      if (!line.empty()) HandleLine(*s, line);
    }
  }
  EndSession(*s);
}

// The order matters: connected is cleared first, so MayAttach already refuses when the media link
// is closed. A link registering at that moment is caught by the second check in MediaLinks::Serve.
void ControlSessions::EndSession(Session& s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.connected = false;
  }
  streams_.StopSession(s.id);
  links_.Close(s.id);
  std::lock_guard<std::mutex> lock(s.writeMu);
  // Closing under writeMu keeps SendTo and Drop from using a descriptor number the system may
  // already have given to another connection.
  close(s.fd);
  s.fd = -1;
}

bool ControlSessions::SendTo(Session& s, const std::string& line) {
  std::lock_guard<std::mutex> lock(s.writeMu);
  if (s.fd < 0) return false;
  if (!net::SendAll(s.fd, stop_.fd, line.data(), line.size(), kSendTimeoutMs)) {
    shutdown(s.fd, SHUT_RDWR);  // a client that stops reading loses its link, nobody else waits
    return false;
  }
  return true;
}

std::shared_ptr<Session> ControlSessions::Find(int id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// A session that ends after the copy has fd -1, so SendTo fails and it is not counted.
int ControlSessions::Broadcast(const std::string& line, const std::string& user) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, s] : sessions_) {
      if (s->loggedIn && s->connected && (user.empty() || s->user == user)) targets.push_back(s);
    }
  }
  int reached = 0;
  for (auto& s : targets) reached += SendTo(*s, line) ? 1 : 0;
  return reached;
}

// Unlike Broadcast, this does not ask for a login. It only shuts the sockets down; each session's
// own Serve loop then notices the end and cleans up.
int ControlSessions::Drop(const std::string& user, bool everyUser) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, s] : sessions_) {
      if (s->connected && (everyUser || s->user == user)) targets.push_back(s);
    }
  }
  int dropped = 0;
  for (auto& s : targets) {
    std::lock_guard<std::mutex> lock(s->writeMu);
    if (s->fd >= 0 && shutdown(s->fd, SHUT_RDWR) == 0) ++dropped;
  }
  return dropped;
}

void ControlSessions::MarkAllEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, s] : sessions_) s->connected = false;
}

bool ControlSessions::MayAttach(int linkId) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(linkId);
  return it != sessions_.end() && it->second->loggedIn && it->second->connected;
}

void ControlSessions::Attached(int linkId) {
  // Tells the control session its link is in place.
  if (std::shared_ptr<Session> s = Find(linkId)) SendTo(*s, CommandLine(P::USER, NextNoticeSeq(), ""));
}

std::vector<SessionInfo> ControlSessions::Infos() const {
  std::vector<SessionInfo> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, s] : sessions_) {
      SessionInfo info;
      info.id = s->id;
      info.user = s->user;
      info.loggedIn = s->loggedIn;
      info.connected = s->connected;
      info.peerAddress = s->peerAddress;
      info.peerPort = s->peerPort;
      out.push_back(info);
    }
  }
  // Asked after mu_ is released, because Has takes the link table's own lock. The flag can
  // therefore be slightly newer than the other fields.
  for (SessionInfo& info : out) info.mediaLinkAttached = links_.Has(info.id);
  return out;
}

std::vector<std::string> ControlSessions::Lines(int sessionId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? std::vector<std::string>() : it->second->lines;
}

std::vector<std::string> ControlSessions::AllLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return allLines_;
}

std::vector<std::string> ControlSessions::StartVidsAnswers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return startVidsAnswers_;
}

std::vector<LoginUser> ControlSessions::LoggedInUsers() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LoginUser> out;
  for (auto& [id, s] : sessions_) {
    // The braces fill LoginUser by position, so their order must follow the struct's fields.
    if (s->loggedIn && s->connected) out.push_back({s->user, s->peerAddress, s->id, s->loginTime, s->peerPort});
  }
  return out;
}

}  // namespace qorsim
