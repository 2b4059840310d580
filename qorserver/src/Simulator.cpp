// The simulator core: an accept thread for the four TCP ports, one thread per connection
// (each with its own time-outs and bounded buffers, so a misbehaving client only ends its own
// connection), and one media thread that paces every stream and reads UDP keep-alives.
#include "qorserver/Simulator.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "Net.h"
#include "Packetiser.h"
#include "Wire.h"
#include "camera/CameraStream.h"
#include "camera/ChannelFormats.h"
#include "faults/FaultSettings.h"
#include "media/VideoEncoder.h"
#include "protocol/VennetProto.h"

namespace qorsim {

namespace P = VennetProto;
using Clock = std::chrono::steady_clock;
using wire::Bytes;

namespace {

constexpr size_t kMaxLineBuffer = 16384;     // control/link lines; longer input ends the link
constexpr size_t kMaxDataBuffer = 1 << 20;   // info-port requests and QorSendData texts
constexpr size_t kMaxKeptLines = 20000;      // inspection history per session
constexpr size_t kMaxLinkBacklog = 4 << 20;  // media bytes queued for a slow TCP media link
constexpr int kIdleTimeoutMs = 10000;        // info/dir/link connections that say nothing
constexpr int kSendTimeoutMs = 2000;
constexpr int kDataSettleMs = 300;  // how long an unknown info line waits for TRANSFEROVER
constexpr uint32_t kMaxListCount = 65536;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Space-separated tokens of a line (the raw parameters, not cut to 63 characters).
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.emplace_back(line, i, j - i);
    i = j;
  }
  return out;
}

// Raw parameters of a command line: the tokens after "KEYWORD seq,".
std::vector<std::string> RawParams(const std::string& line) {
  std::vector<std::string> t = Tokens(line);
  if (t.size() <= 2) return {};
  return std::vector<std::string>(t.begin() + 2, t.end());
}

std::string ReplyLine(int retCode, int seq) {
  P::PROTO_BUF buf{};
  buf.type = 1;
  buf.retCode = retCode;
  buf.seqNum = seq;
  char out[P::PROTO_MAX_LINE];
  const int n = P::ProtoBuildLine(out, &buf);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

enum RetIndex { k200 = 0, k500 = 1, k501 = 2, k502 = 3, k530 = 5, k331 = 6, k230 = 7, k421 = 8, k431 = 10 };

std::string CommandLine(P::PROTO_CMD cmd, int seq, const std::string& params) {
  char out[P::PROTO_MAX_LINE + 4096];
  const int n = params.empty() ? P::ProtoFormatCmdN(out, sizeof(out), cmd, seq, "")
                               : P::ProtoFormatCmdN(out, sizeof(out), cmd, seq, "%s", params.c_str());
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

bool IsCameraCommand(int cmd) {
  switch (cmd) {
    case P::TALARM:
    case P::TMOTIONDETECTION:
    case P::TREADCONFIG:
    case P::TSETID:
    case P::TAUTH:
    case P::TPORT:
    case P::TADDSTR:
    case P::TSTARTVIDT:
    case P::TCAMC:
    case P::TIOC:
    case P::TSETTVIDPARAM:
    case P::TSETSVIDPARAM:
    case P::TREBOOT:
    case P::TSETSERVERIP:
    case P::TQOSC:
    case P::TQUIT:
    case P::TTSYNCREQ:
    case P::TTSYNCRES:
    case P::SCONFIG:
    case P::SREADCONFIG:
      return true;
    default:
      return false;
  }
}

int ToInt(const std::string& text, int fallback = -1) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Session {
  int id = 0;
  std::string peerAddress;
  uint16_t peerPort = 0;
  sockaddr_in peer{};
  int64_t loginTime = 0;

  std::mutex writeMu;  // guards fd and sends
  int fd = -1;

  // Guarded by Impl::mu.
  std::string user;
  bool userKnown = false;
  bool loggedIn = false;
  bool connected = true;
  std::vector<std::string> lines;
  std::map<uint32_t, uint16_t> channels;  // CHANNEL accepted: word -> client port
  std::map<uint32_t, int> streamIds;      // word -> id announced in ACDPORT
};

struct MediaLink {
  int linkId = 0;
  std::mutex mu;  // guards fd and backlog
  int fd = -1;
  std::string backlog;
};

struct Stream;

// Hands a camera stream's packets to its client (UDP, or the session's TCP media link).
class StreamSender : public PacketSender {
 public:
  StreamSender(Simulator::Impl* impl, std::shared_ptr<Stream> stream)
      : impl_(impl), stream_(std::move(stream)) {}
  bool Send(const std::vector<Packet>& packets) override;

 private:
  Simulator::Impl* impl_;
  std::shared_ptr<Stream> stream_;
};

// A stream's running source. The sender keeps the Stream alive until the source is joined.
struct StreamSource {
  std::unique_ptr<StreamSender> sender;
  std::unique_ptr<CameraStream> camera;  // destroyed (joined) before its sender
};

struct Stream {
  int sessionId = 0;
  uint32_t word = 0;
  int streamId = 0;
  bool overTcp = false;
  sockaddr_in dest{};
  bool running = true;
  bool timedOut = false;
  uint64_t packetsSent = 0;
  uint64_t keepAlives = 0;
  int64_t lastKeepAliveMs = 0;
  std::string referenceBase;
  std::unique_ptr<StreamSource> source;  // null once retired
  CameraStreamStats finalStats;          // kept when the source is retired
};

struct AdminUser {
  Bytes record;  // 176 bytes: name at 0, password at 132
  std::vector<uint32_t> resources;
};
struct AdminGroup {
  Bytes record;  // 156 bytes: id at 0
  std::vector<uint32_t> resources;
};

struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Simulator::Impl {
  SimConfig cfg;  // camera states change at run time (under mu)
  std::atomic<bool> running{false};
  int stopFd = -1;
  int controlFd = -1, dirFd = -1, infoFd = -1, linkFd = -1, udpFd = -1;
  uint16_t controlPort = 0, dirPort = 0, infoPort = 0, linkPort = 0, udpPort = 0;

  std::thread acceptThread;
  std::thread mediaThread;
  std::mutex workersMu;
  std::list<std::unique_ptr<Worker>> workers;

  mutable std::mutex mu;  // sessions, streams, links, inspection data, admin store
  std::map<int, std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<std::unique_ptr<StreamSource>> retired;  // stopped sources, joined outside mu
  std::map<uint32_t, ChannelConfig> liveChannels;      // channel settings as changed at run time
  LoopLibrary loops;
  std::map<int, std::shared_ptr<MediaLink>> links;  // by link (= session) id
  std::vector<std::string> allLines;
  std::vector<std::string> startVidsAnswers;
  std::map<uint32_t, std::string> talkback;
  std::vector<std::string> receivedData;
  std::map<uint32_t, uint64_t> packetsPerChannel;
  std::map<uint32_t, uint64_t> keepAlivesPerChannel;
  int linkHeartbeats = 0;
  int nextSessionId = 1;
  int nextStreamId = 1;

  std::vector<AdminUser> users;
  std::vector<Bytes> resources;
  std::vector<AdminGroup> logicGroups;
  Bytes serverProp;

  std::atomic<int> noticeSeq{1};
  std::atomic<bool> heartbeatSilent{false};
  std::atomic<bool> tcpPaused{false};
  std::atomic<bool> udpPaused{false};

  explicit Impl(SimConfig c) : cfg(std::move(c)) {
    for (const CameraConfig& cam : cfg.cameras) {
      for (const ChannelConfig& ch : cam.channels) liveChannels[ChannelWord(cam.id, ch.id)] = ch;
    }
  }

  // --- set-up
  bool BindPorts(std::string* error);
  void InitAdminStore();
  void CloseAll();

  // --- threads
  void AcceptLoop();
  void MediaLoop();
  void Spawn(void (Impl::*fn)(int), int fd);
  void ReapWorkers(bool all);

  void ServeControl(int fd);
  void ServeInfo(int fd);
  void ServeDir(int fd);
  void ServeMediaLink(int fd);

  // --- control
  bool SendTo(Session& s, const std::string& line);
  void HandleControlLine(const std::shared_ptr<Session>& s, const std::string& line);
  bool CheckPassword(const std::string& user, const std::string& given);
  const CameraConfig* FindCamera(int cameraId) const;
  const ChannelConfig* FindChannel(uint32_t word) const;
  int NextNoticeSeq() { return noticeSeq.fetch_add(1) % 65536; }
  int Broadcast(const std::string& line, const std::string& user);
  void EndSessionStreams(int sessionId);

  // --- info
  enum class InfoResult { kHandled, kNotMine, kFailed };
  InfoResult HandleInfoRequest(int fd, net::Reader& r, const P::PROTO_BUF& req, const std::string& line);

  // --- media
  void ReadKeepAlives();
  void SendPackets(Stream& st, const std::vector<std::vector<uint8_t>>& packets);
  void StartSource(const std::shared_ptr<Stream>& st, const ChannelConfig& ch);
  void RetireStream(Stream& st);  // under mu
  void JoinRetired();             // not under mu
  // Runs fn on the channel's live settings and every running camera stream of it (under mu).
  bool ForChannel(uint32_t word, std::string* error, const std::function<void(ChannelConfig&)>& onConfig,
                  const std::function<void(Stream&, CameraStream&)>& onStream);
};

bool StreamSender::Send(const std::vector<Packet>& packets) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!stream_->running) return false;
  impl_->SendPackets(*stream_, packets);
  return true;
}

void Simulator::Impl::StartSource(const std::shared_ptr<Stream>& st, const ChannelConfig& ch) {
  const int cameraId = static_cast<int>(st->word & 0xFFFF);
  const int channelId = static_cast<int>((st->word >> 16) & 0xFF);
  auto source = std::make_unique<StreamSource>();
  source->sender = std::make_unique<StreamSender>(this, st);
  if (!ch.referenceDir.empty()) {
    st->referenceBase = ch.referenceDir + "/cam" + std::to_string(cameraId) + "-ch" +
                        std::to_string(channelId) + "-s" + std::to_string(st->streamId);
  }
  source->camera = std::make_unique<CameraStream>(
      ch, cfg.markerMode, &loops, source->sender.get(),
      "camera " + std::to_string(cameraId) + " channel " + std::to_string(channelId), st->referenceBase);
  source->camera->Start();
  st->source = std::move(source);
}

void Simulator::Impl::RetireStream(Stream& st) {
  st.running = false;
  if (!st.source) return;
  st.finalStats = st.source->camera->Stats();
  st.source->camera->RequestStop();
  retired.push_back(std::move(st.source));
}

void Simulator::Impl::JoinRetired() {
  std::vector<std::unique_ptr<StreamSource>> done;
  {
    std::lock_guard<std::mutex> lock(mu);
    done.swap(retired);
  }
  done.clear();  // joins each camera thread, then drops its sender
}

bool Simulator::Impl::ForChannel(uint32_t word, std::string* error,
                                 const std::function<void(ChannelConfig&)>& onConfig,
                                 const std::function<void(Stream&, CameraStream&)>& onStream) {
  auto it = liveChannels.find(word);
  if (it == liveChannels.end()) {
    *error = "no camera channel " + std::to_string(word & 0xFFFF) + "/" + std::to_string((word >> 16) & 0xFF);
    return false;
  }
  if (onConfig) onConfig(it->second);
  for (auto& st : streams) {
    if (st->word == word && st->running && st->source && onStream) onStream(*st, *st->source->camera);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Set-up

bool Simulator::Impl::BindPorts(std::string* error) {
  const std::string& addr = cfg.bindAddress;
  // Control + directory pair.
  if (cfg.controlPort != 0) {
    controlFd = net::Listen(addr, cfg.controlPort, error);
    if (controlFd < 0) return false;
    const uint16_t dir = cfg.controlPort == 8310 ? 38438 : static_cast<uint16_t>(cfg.controlPort + 1);
    dirFd = net::Listen(addr, dir, error);
    if (dirFd < 0) return false;
  } else {
    for (int attempt = 0; attempt < 100 && dirFd < 0; ++attempt) {
      controlFd = net::Listen(addr, 0, error);
      if (controlFd < 0) return false;
      const uint16_t p = net::LocalPort(controlFd);
      if (p != 8310 && p < 65535) dirFd = net::Listen(addr, static_cast<uint16_t>(p + 1), nullptr);
      if (dirFd < 0) {
        close(controlFd);
        controlFd = -1;
      }
    }
    if (dirFd < 0) {
      if (error) *error = "no free control/directory port pair";
      return false;
    }
  }
  // Info + media link pair.
  if (cfg.infoPort != 0) {
    infoFd = net::Listen(addr, cfg.infoPort, error);
    if (infoFd < 0) return false;
    linkFd = net::Listen(addr, static_cast<uint16_t>(cfg.infoPort - 1), error);
    if (linkFd < 0) return false;
  } else {
    for (int attempt = 0; attempt < 100 && linkFd < 0; ++attempt) {
      infoFd = net::Listen(addr, 0, error);
      if (infoFd < 0) return false;
      const uint16_t p = net::LocalPort(infoFd);
      if (p > 1) linkFd = net::Listen(addr, static_cast<uint16_t>(p - 1), nullptr);
      if (linkFd < 0) {
        close(infoFd);
        infoFd = -1;
      }
    }
    if (linkFd < 0) {
      if (error) *error = "no free info/media link port pair";
      return false;
    }
  }
  udpFd = net::BindUdp(addr, 0, error);
  if (udpFd < 0) return false;
  controlPort = net::LocalPort(controlFd);
  dirPort = net::LocalPort(dirFd);
  infoPort = net::LocalPort(infoFd);
  linkPort = net::LocalPort(linkFd);
  udpPort = net::LocalPort(udpFd);
  return true;
}

void Simulator::Impl::InitAdminStore() {
  users.clear();
  resources.clear();
  logicGroups.clear();
  std::vector<uint32_t> allCameras;
  for (const CameraConfig& c : cfg.cameras) allCameras.push_back(static_cast<uint32_t>(c.id));
  int userId = 1;
  for (const UserConfig& u : cfg.users) {
    AdminUser au;
    au.record.assign(wire::kUserSize, 0);
    wire::PutText(&au.record[0], 32, u.name);
    wire::PutText(&au.record[wire::kUserPasswordOffset], 33, u.password);
    wire::PutLe32(&au.record[168], 1);  // right level
    wire::PutLe32(&au.record[172], static_cast<uint32_t>(userId++));
    au.resources = allCameras;
    users.push_back(std::move(au));
  }
  for (const CameraConfig& c : cfg.cameras) {
    Bytes r(wire::kResourceSize, 0);
    wire::PutLe32(&r[0], static_cast<uint32_t>(c.id));
    wire::PutText(&r[4], 64, c.name);
    wire::PutText(&r[68], 100, c.desc);
    wire::PutLe32(&r[168], static_cast<uint32_t>(c.state));
    resources.push_back(std::move(r));
  }
  for (const GroupConfig& g : cfg.groups) {
    AdminGroup lg;
    lg.record.assign(wire::kLogicGroupSize, 0);
    wire::PutLe32(&lg.record[0], static_cast<uint32_t>(g.id));
    wire::PutText(&lg.record[4], 50, g.name);
    wire::PutText(&lg.record[54], 100, g.desc);
    for (const CameraConfig& c : cfg.cameras) {
      if (c.groupId == g.id) lg.resources.push_back(static_cast<uint32_t>(c.id));
    }
    logicGroups.push_back(std::move(lg));
  }
  serverProp.assign(wire::kServerPropSize, 0);
  wire::PutText(&serverProp[0], 50, cfg.serverName);
  wire::PutLe32(&serverProp[52], static_cast<uint32_t>(cfg.serverState));
}

void Simulator::Impl::CloseAll() {
  for (int* fd : {&controlFd, &dirFd, &infoFd, &linkFd, &udpFd, &stopFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Threads

void Simulator::Impl::Spawn(void (Impl::*fn)(int), int fd) {
  ReapWorkers(false);
  std::lock_guard<std::mutex> lock(workersMu);
  if (workers.size() >= 256) {  // bound the threads a flood of connections can cost
    close(fd);
    return;
  }
  auto w = std::make_unique<Worker>();
  Worker* raw = w.get();
  w->thread = std::thread([this, fn, fd, raw] {
    (this->*fn)(fd);
    raw->done = true;
  });
  workers.push_back(std::move(w));
}

void Simulator::Impl::ReapWorkers(bool all) {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(workersMu);
    for (auto it = workers.begin(); it != workers.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void Simulator::Impl::AcceptLoop() {
  pollfd fds[5] = {{controlFd, POLLIN, 0},
                   {infoFd, POLLIN, 0},
                   {dirFd, POLLIN, 0},
                   {linkFd, POLLIN, 0},
                   {stopFd, POLLIN, 0}};
  void (Impl::*handlers[4])(int) = {&Impl::ServeControl, &Impl::ServeInfo, &Impl::ServeDir,
                                    &Impl::ServeMediaLink};
  while (running) {
    const int n = poll(fds, 5, 1000);
    if (n < 0 && errno != EINTR) break;
    if (fds[4].revents & POLLIN) break;
    for (int i = 0; i < 4 && n > 0; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      Spawn(handlers[i], fd);
    }
    ReapWorkers(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Control port

bool Simulator::Impl::SendTo(Session& s, const std::string& line) {
  std::lock_guard<std::mutex> lock(s.writeMu);
  if (s.fd < 0) return false;
  if (!net::SendAll(s.fd, stopFd, line.data(), line.size(), kSendTimeoutMs)) {
    shutdown(s.fd, SHUT_RDWR);  // a client that stops reading loses its link, nobody else waits
    return false;
  }
  return true;
}

const CameraConfig* Simulator::Impl::FindCamera(int cameraId) const {
  for (const CameraConfig& c : cfg.cameras) {
    if (c.id == (cameraId & 0xFFFF)) return &c;
  }
  return nullptr;
}

const ChannelConfig* Simulator::Impl::FindChannel(uint32_t word) const {
  const CameraConfig* cam = FindCamera(static_cast<int>(word & 0xFFFF));
  if (cam == nullptr || (word >> 24) != 0) return nullptr;
  for (const ChannelConfig& ch : cam->channels) {
    if (ch.id == static_cast<int>((word >> 16) & 0xFF)) return &ch;
  }
  return nullptr;
}

bool Simulator::Impl::CheckPassword(const std::string& user, const std::string& given) {
  std::lock_guard<std::mutex> lock(mu);
  for (const AdminUser& u : users) {
    if (wire::GetText(&u.record[0], 32) != user) continue;
    const std::string stored = wire::GetText(&u.record[wire::kUserPasswordOffset], 33);
    // The client may send the password as configured or its transform; a record added with the
    // transform already applied matches a transformed login as it stands.
    return given == stored || given == TransformPassword(stored);
  }
  return false;
}

int Simulator::Impl::Broadcast(const std::string& line, const std::string& user) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& [id, s] : sessions) {
      if (s->loggedIn && s->connected && (user.empty() || s->user == user)) targets.push_back(s);
    }
  }
  int reached = 0;
  for (auto& s : targets) reached += SendTo(*s, line) ? 1 : 0;
  return reached;
}

void Simulator::Impl::EndSessionStreams(int sessionId) {
  std::shared_ptr<MediaLink> link;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& st : streams) {
      if (st->sessionId == sessionId) RetireStream(*st);
    }
    auto it = links.find(sessionId);
    if (it != links.end()) link = it->second;
  }
  if (link) {
    std::lock_guard<std::mutex> lock(link->mu);
    if (link->fd >= 0) shutdown(link->fd, SHUT_RDWR);
  }
}

void Simulator::Impl::ServeControl(int fd) {
  auto s = std::make_shared<Session>();
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  s->peer = peer;
  s->peerAddress = net::AddressText(peer);
  s->peerPort = ntohs(peer.sin_port);
  s->fd = fd;
  {
    std::lock_guard<std::mutex> lock(mu);
    s->id = nextSessionId++;
    sessions[s->id] = s;
    // Ended sessions stay for inspection; keep the map bounded.
    for (auto it = sessions.begin(); sessions.size() > 1024 && it != sessions.end();) {
      it = it->second->connected ? std::next(it) : sessions.erase(it);
    }
  }
  net::Reader reader(fd, stopFd, kMaxLineBuffer);
  while (running) {
    const int r = reader.Fill(1000);
    if (r < 0) break;  // closed, error, stop, or a line longer than the buffer
    std::string& buf = reader.Buffer();
    size_t eol;
    while ((eol = buf.find("\r\n")) != std::string::npos) {
      const std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 2);
      if (!line.empty()) HandleControlLine(s, line);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    s->connected = false;
  }
  EndSessionStreams(s->id);
  std::lock_guard<std::mutex> lock(s->writeMu);
  close(s->fd);
  s->fd = -1;
}

void Simulator::Impl::HandleControlLine(const std::shared_ptr<Session>& s, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (s->lines.size() < kMaxKeptLines) s->lines.push_back(line);
    if (allLines.size() < kMaxKeptLines * 10) allLines.push_back(line);
  }
  const std::string withEnd = line + "\r\n";
  P::PROTO_BUF req{};
  if (P::ProtoParseLine(withEnd.data(), static_cast<int>(withEnd.size()), &req) < 0) return;
  if (req.type == 1) {
    if (req.retCode == 11) {  // "600": the answer to a TSTARTVIDS notice
      std::lock_guard<std::mutex> lock(mu);
      startVidsAnswers.push_back(line);
    }
    return;
  }
  const int seq = req.seqNum;
  const std::vector<std::string> raw = RawParams(line);
  auto param = [&raw](size_t i) { return i < raw.size() ? raw[i] : std::string(); };

  if (req.cmd == P::INVALID) {
    // An unknown keyword still names its sequence number; answer under it.
    const std::vector<std::string> t = Tokens(line);
    SendTo(*s, ReplyLine(k500, t.size() > 1 ? std::max(0, ToInt(t[1], 0)) : 0));
    return;
  }
  if (req.cmd == P::USER) {
    const std::string name = param(0);
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (const AdminUser& u : users) known = known || wire::GetText(&u.record[0], 32) == name;
      s->user = name;
      s->userKnown = known;
      s->loggedIn = false;
    }
    SendTo(*s, ReplyLine(known ? k331 : k530, seq));
    return;
  }
  if (req.cmd == P::PASS) {
    std::string user;
    bool known;
    {
      std::lock_guard<std::mutex> lock(mu);
      user = s->user;
      known = s->userKnown;
    }
    if (!known) {
      SendTo(*s, ReplyLine(k530, seq));
      return;
    }
    if (!CheckPassword(user, param(0))) {
      SendTo(*s, ReplyLine(k431, seq));
      return;
    }
    // The client reads its info port and link id from these notices while it waits for 230.
    SendTo(*s, CommandLine(P::ACTPORT, NextNoticeSeq(), std::to_string(infoPort)));
    SendTo(*s, CommandLine(P::SEVERNAME, NextNoticeSeq(), std::to_string(s->id)));
    {
      std::lock_guard<std::mutex> lock(mu);
      s->loggedIn = true;
      s->loginTime = static_cast<int64_t>(time(nullptr));
    }
    SendTo(*s, ReplyLine(k230, seq));
    return;
  }
  bool loggedIn;
  {
    std::lock_guard<std::mutex> lock(mu);
    loggedIn = s->loggedIn;
  }
  if (!loggedIn) {
    SendTo(*s, ReplyLine(k530, seq));
    return;
  }

  switch (req.cmd) {
    case P::CHB:
      if (!heartbeatSilent) SendTo(*s, ReplyLine(k200, seq));
      return;
    case P::CHANNEL: {
      // "<channel word> port <p>"
      const int word = ToInt(param(0));
      const int port = ToInt(raw.empty() ? std::string() : raw.back());
      if (raw.size() < 3 || param(1) != "port" || word < 0 || port < 0 || port > 65535) {
        SendTo(*s, ReplyLine(k501, seq));
        return;
      }
      const uint32_t w = static_cast<uint32_t>(word);
      int streamId;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (FindChannel(w) == nullptr) {
          streamId = -1;
        } else {
          streamId = nextStreamId++;
          s->channels[w] = static_cast<uint16_t>(port);
          s->streamIds[w] = streamId;
        }
      }
      if (streamId < 0) {
        SendTo(*s, ReplyLine(k421, seq));
        return;
      }
      SendTo(*s, CommandLine(P::ACDPORT, NextNoticeSeq(),
                             std::to_string(streamId) + " " + std::to_string(w & 0xFFFF) + " " +
                                 std::to_string(udpPort)));
      SendTo(*s, ReplyLine(k200, seq));
      return;
    }
    case P::START: {
      const int word = ToInt(param(0));
      bool ok = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        const uint32_t w = static_cast<uint32_t>(word);
        auto it = s->channels.find(w);
        auto live = word >= 0 ? liveChannels.find(w) : liveChannels.end();
        if (it != s->channels.end() && live != liveChannels.end()) {
          ok = true;
          for (auto& st : streams) {
            if (st->sessionId == s->id && st->word == w) RetireStream(*st);
          }
          auto st = std::make_shared<Stream>();
          st->sessionId = s->id;
          st->word = w;
          st->streamId = s->streamIds[w];
          st->overTcp = it->second == 0;
          st->dest = s->peer;
          st->dest.sin_port = htons(it->second);
          st->lastKeepAliveMs = NowMs();
          streams.erase(std::remove_if(streams.begin(), streams.end(),
                                       [&](const std::shared_ptr<Stream>& x) {
                                         return x->sessionId == s->id && x->word == w;
                                       }),
                        streams.end());
          streams.push_back(st);
          StartSource(st, live->second);
        }
      }
      SendTo(*s, ReplyLine(ok ? k200 : k421, seq));
      return;
    }
    case P::PAUSE:
    case P::QUIT: {
      const uint32_t w = static_cast<uint32_t>(ToInt(param(0)));
      {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& st : streams) {
          if (st->sessionId == s->id && st->word == w) RetireStream(*st);
        }
        if (req.cmd == P::QUIT) s->channels.erase(w);
      }
      SendTo(*s, ReplyLine(k200, seq));
      return;
    }
    case P::TUARTDAT: {
      // Echo the serial data back as the camera's answer, in pieces the client's parser keeps whole.
      std::string bytes;
      for (size_t i = 1; i < raw.size(); ++i) bytes += wire::Unescape(raw[i]);
      for (const std::string& piece : wire::EscapePieces(bytes, 63)) {
        SendTo(*s, CommandLine(P::TUARTDAT, NextNoticeSeq(), param(0) + " " + piece));
      }
      return;
    }
    case P::TAUDDAT: {
      const uint32_t w = static_cast<uint32_t>(ToInt(param(0), 0));
      std::string bytes;
      for (size_t i = 1; i < raw.size(); ++i) bytes += wire::Unescape(raw[i]);
      std::lock_guard<std::mutex> lock(mu);
      std::string& kept = talkback[w];
      if (kept.size() < (16u << 20)) kept += bytes;
      return;  // talkback gets no reply
    }
    default:
      break;
  }
  if (IsCameraCommand(req.cmd)) {
    bool found;
    {
      std::lock_guard<std::mutex> lock(mu);
      found = FindCamera(ToInt(param(0), 0)) != nullptr;
    }
    // More than two parameters: the client hands the line to its ack callback with p0.
    SendTo(*s, CommandLine(P::TCONFIG, seq,
                           (param(0).empty() ? std::string("0") : param(0)) + " " +
                               P::PROTO_CMD_STR[req.cmd] + (found ? " OK" : " NOCAMERA")));
    return;
  }
  SendTo(*s, ReplyLine(k502, seq));
}

// ---------------------------------------------------------------------------------------------
// Information port

namespace {

bool SendBytes(int fd, int stopFd, const Bytes& b) {
  return net::SendAll(fd, stopFd, b.data(), b.size(), kSendTimeoutMs);
}

bool SendAck(int fd, int stopFd) {
  const uint8_t ack = 1;
  return net::SendAll(fd, stopFd, &ack, 1, kSendTimeoutMs);
}

void AppendCount(Bytes* out, uint32_t n) {
  const size_t at = out->size();
  out->resize(at + 4);
  wire::PutLe32(out->data() + at, n);
}

bool ReadLe32(net::Reader& r, uint32_t* v) {
  std::string b;
  if (!r.ReadExact(4, &b, kIdleTimeoutMs)) return false;
  *v = wire::GetLe32(reinterpret_cast<const uint8_t*>(b.data()));
  return true;
}

bool ReadRecord(net::Reader& r, size_t size, Bytes* out) {
  std::string b;
  if (!r.ReadExact(size, &b, kIdleTimeoutMs)) return false;
  out->assign(b.begin(), b.end());
  return true;
}

// Record, ack, count, ack, ids each acked: the seven-argument upload. The last ack is left to the
// caller, which sends it once the upload is stored, so a client that asks again at once sees it.
bool ReadRecordWithIds(int fd, int stopFd, net::Reader& r, size_t size, Bytes* record,
                       std::vector<uint32_t>* ids) {
  if (!SendAck(fd, stopFd) || !ReadRecord(r, size, record) || !SendAck(fd, stopFd)) return false;
  uint32_t count = 0;
  if (!ReadLe32(r, &count) || count > kMaxListCount) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!SendAck(fd, stopFd) || !ReadLe32(r, &id)) return false;
    ids->push_back(id);
  }
  return true;
}

Bytes IdList(const std::vector<uint32_t>& ids) {
  Bytes out;
  AppendCount(&out, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) AppendCount(&out, id);
  return out;
}

}  // namespace

Simulator::Impl::InfoResult Simulator::Impl::HandleInfoRequest(int fd, net::Reader& r,
                                                               const P::PROTO_BUF& req,
                                                               const std::string& line) {
  const std::vector<std::string> raw = RawParams(line);
  auto param = [&raw](size_t i) { return i < raw.size() ? raw[i] : std::string(); };
  switch (req.cmd) {
    case P::SEVERNAME: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        b = wire::ServerInfo(cfg.serverName, cfg.serverState);
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETCG: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        AppendCount(&b, static_cast<uint32_t>(cfg.groups.size()));
        for (const GroupConfig& g : cfg.groups) wire::AppendGroupRecord(&b, g, 0);
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETCAMERINCG: {
      const int group = ToInt(param(0), -1);
      Bytes records;
      uint32_t n = 0;
      {
        std::lock_guard<std::mutex> lock(mu);
        for (const CameraConfig& c : cfg.cameras) {
          if (c.groupId != group) continue;
          wire::AppendCameraRecord(&records, c);
          ++n;
        }
      }
      Bytes b;
      AppendCount(&b, n);
      b.insert(b.end(), records.begin(), records.end());
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETCHANNELINFO: {
      std::string params;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (const CameraConfig* c = FindCamera(ToInt(param(0), 0))) {
          for (const ChannelConfig& ch : c->channels) {
            const Bytes block = wire::ChannelBlock(c->id, ch.id, ch.name);
            char esc[2 * wire::kChannelBlockSize];
            const int n = P::ProtoEscape(reinterpret_cast<const char*>(block.data()),
                                         static_cast<int>(block.size()), esc, static_cast<int>(block.size()));
            if (!params.empty()) params += ' ';
            params.append(esc, static_cast<size_t>(n));
          }
        }
      }
      const std::string answer = CommandLine(P::GETCHANNELINFO, req.seqNum, params);
      net::SendAll(fd, stopFd, answer.data(), answer.size(), kSendTimeoutMs);
      return InfoResult::kHandled;
    }
    case P::GETLOGINUSERLIST: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        Bytes records;
        uint32_t n = 0;
        for (auto& [id, s] : sessions) {
          if (!s->loggedIn || !s->connected) continue;
          Bytes rec(wire::kLoginUserSize, 0);
          wire::PutText(&rec[0], 32, s->user);
          wire::PutText(&rec[32], 20, s->peerAddress);
          wire::PutLe32(&rec[52], static_cast<uint32_t>(s->id));
          wire::PutLe32(&rec[56], static_cast<uint32_t>(s->loginTime));
          wire::PutLe32(&rec[60], s->peerPort);
          records.insert(records.end(), rec.begin(), rec.end());
          ++n;
        }
        AppendCount(&b, n);
        b.insert(b.end(), records.begin(), records.end());
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETUSERLIST:
    case P::GETRESOURCELIST:
    case P::GETLOGICGROUPLIST: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<const Bytes*> recs;
        if (req.cmd == P::GETUSERLIST) {
          for (const AdminUser& u : users) recs.push_back(&u.record);
        } else if (req.cmd == P::GETRESOURCELIST) {
          for (const Bytes& res : resources) recs.push_back(&res);
        } else {
          for (const AdminGroup& g : logicGroups) recs.push_back(&g.record);
        }
        AppendCount(&b, static_cast<uint32_t>(recs.size()));
        for (const Bytes* rec : recs) b.insert(b.end(), rec->begin(), rec->end());
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETALLSTATION:
    case P::GETALLVP: {
      Bytes b;
      AppendCount(&b, 0);  // no stations or video plans in this simulator
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETUSERRESLIST: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<uint32_t> ids;
        for (const AdminUser& u : users) {
          if (wire::GetText(&u.record[0], 32) == param(0)) ids = u.resources;
        }
        b = IdList(ids);
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETRESINGROUP:
    case P::GETLGRES: {
      // GETLGRES carries the login user name before the group.
      const int group = ToInt(req.cmd == P::GETLGRES ? param(1) : param(0), -1);
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<uint32_t> ids;
        for (const AdminGroup& g : logicGroups) {
          if (static_cast<int>(wire::GetLe32(&g.record[0])) == group) ids = g.resources;
        }
        b = IdList(ids);
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::GETSERVERPROPINFO: {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        b = serverProp;
      }
      SendBytes(fd, stopFd, b);
      return InfoResult::kHandled;
    }
    case P::ADDUSER:
    case P::MODUSER: {
      AdminUser u;
      if (!ReadRecordWithIds(fd, stopFd, r, wire::kUserSize, &u.record, &u.resources))
        return InfoResult::kFailed;
      const std::string name = wire::GetText(&u.record[0], 32);
      {
        std::lock_guard<std::mutex> lock(mu);
        auto it = std::find_if(users.begin(), users.end(),
                               [&](const AdminUser& x) { return wire::GetText(&x.record[0], 32) == name; });
        if (it != users.end()) {
          *it = std::move(u);
        } else if (req.cmd == P::ADDUSER && !name.empty()) {
          users.push_back(std::move(u));
        }
      }
      return SendAck(fd, stopFd) ? InfoResult::kHandled : InfoResult::kFailed;
    }
    case P::ADDLOGICGROUP:
    case P::MODLOGICGROUP: {
      AdminGroup g;
      if (!ReadRecordWithIds(fd, stopFd, r, wire::kLogicGroupSize, &g.record, &g.resources))
        return InfoResult::kFailed;
      const uint32_t id = wire::GetLe32(&g.record[0]);
      {
        std::lock_guard<std::mutex> lock(mu);
        auto it = std::find_if(logicGroups.begin(), logicGroups.end(),
                               [&](const AdminGroup& x) { return wire::GetLe32(&x.record[0]) == id; });
        if (it != logicGroups.end()) {
          *it = std::move(g);
        } else if (req.cmd == P::ADDLOGICGROUP) {
          logicGroups.push_back(std::move(g));
        }
      }
      return SendAck(fd, stopFd) ? InfoResult::kHandled : InfoResult::kFailed;
    }
    case P::ADDRESOURCE:
    case P::MODRESOURCE:
    case P::MODSERVERPROPINFO: {
      const size_t size = req.cmd == P::MODSERVERPROPINFO ? wire::kServerPropSize : wire::kResourceSize;
      Bytes rec;
      if (!SendAck(fd, stopFd) || !ReadRecord(r, size, &rec)) return InfoResult::kFailed;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (req.cmd == P::MODSERVERPROPINFO) {
          serverProp = std::move(rec);
        } else {
          const uint32_t id = wire::GetLe32(&rec[0]);
          auto it = std::find_if(resources.begin(), resources.end(),
                                 [&](const Bytes& x) { return wire::GetLe32(&x[0]) == id; });
          if (it != resources.end()) {
            *it = std::move(rec);
          } else if (req.cmd == P::ADDRESOURCE) {
            resources.push_back(std::move(rec));
          }
        }
      }
      return SendAck(fd, stopFd) ? InfoResult::kHandled : InfoResult::kFailed;
    }
    case P::KILLUSER:
    case P::DELUSER:
    case P::DELRESOURCE:
    case P::DELLOGICGROUP:
    case P::GETUSERRIGHT:
    case P::DELVIDEOPLAN: {
      const std::string text = param(0);
      uint8_t answer = 1;
      std::vector<std::shared_ptr<Session>> kick;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (req.cmd == P::DELUSER) {
          std::erase_if(users, [&](const AdminUser& x) { return wire::GetText(&x.record[0], 32) == text; });
        } else if (req.cmd == P::DELRESOURCE) {
          const uint32_t id = static_cast<uint32_t>(ToInt(text, -1));
          std::erase_if(resources, [&](const Bytes& x) { return wire::GetLe32(&x[0]) == id; });
        } else if (req.cmd == P::DELLOGICGROUP) {
          const uint32_t id = static_cast<uint32_t>(ToInt(text, -1));
          std::erase_if(logicGroups, [&](const AdminGroup& x) { return wire::GetLe32(&x.record[0]) == id; });
        } else if (req.cmd == P::GETUSERRIGHT) {
          answer = 0;
          for (const AdminUser& u : users) {
            if (wire::GetText(&u.record[0], 32) == text)
              answer = static_cast<uint8_t>(wire::GetLe32(&u.record[168]));
          }
        } else if (req.cmd == P::KILLUSER) {
          for (auto& [id, s] : sessions) {
            if (s->connected && s->user == text) kick.push_back(s);
          }
        }
      }
      for (auto& s : kick) {
        std::lock_guard<std::mutex> lock(s->writeMu);
        if (s->fd >= 0) shutdown(s->fd, SHUT_RDWR);
      }
      net::SendAll(fd, stopFd, &answer, 1, kSendTimeoutMs);
      return InfoResult::kHandled;
    }
    default:
      return InfoResult::kNotMine;  // not a request of this port
  }
}

void Simulator::Impl::ServeInfo(int fd) {
  net::Reader r(fd, stopFd, kMaxDataBuffer);
  std::string& buf = r.Buffer();
  while (running) {
    // One complete line first.
    bool closed = false;
    while (buf.find("\r\n") == std::string::npos) {
      if (r.Fill(kIdleTimeoutMs) <= 0) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    const size_t eol = buf.find("\r\n");
    const size_t firstMarker = buf.find("TRANSFEROVER");
    if (firstMarker == std::string::npos || firstMarker > eol) {
      const std::string line = buf.substr(0, eol + 2);
      P::PROTO_BUF req{};
      P::ProtoParseLine(line.data(), static_cast<int>(line.size()), &req);
      if (req.type == 0 && req.cmd != P::INVALID) {
        buf.erase(0, eol + 2);
        const InfoResult result = HandleInfoRequest(fd, r, req, line.substr(0, eol));
        if (result == InfoResult::kHandled) continue;
        if (result == InfoResult::kFailed) break;
        buf.insert(0, line);  // not a request of this port: a data text or a lone command
      }
    }
    // A data text (QorSendData) ends with a TRANSFEROVER line; a lone line gets one reply.
    size_t marker;
    const int64_t settleUntil = NowMs() + kDataSettleMs;
    while ((marker = buf.find("TRANSFEROVER")) == std::string::npos ||
           buf.find("\r\n", marker) == std::string::npos) {
      const int64_t left = settleUntil - NowMs();
      if (left <= 0) break;
      if (r.Fill(static_cast<int>(left)) < 0) {
        closed = true;
        break;
      }
    }
    if (closed) break;
    marker = buf.find("TRANSFEROVER");
    const size_t end = marker == std::string::npos ? std::string::npos : buf.find("\r\n", marker);
    std::string reply;
    if (end != std::string::npos) {
      P::PROTO_BUF over{};
      P::ProtoParseLine(buf.data() + marker, static_cast<int>(buf.size() - marker), &over);
      {
        std::lock_guard<std::mutex> lock(mu);
        if (receivedData.size() < kMaxKeptLines) receivedData.push_back(buf.substr(0, marker));
      }
      buf.erase(0, end + 2);
      reply = ReplyLine(k200, over.cmd == P::TRANSFEROVER ? over.seqNum : 0);
    } else {
      const size_t lineEnd = buf.find("\r\n");
      const std::string single = buf.substr(0, lineEnd + 2);
      buf.erase(0, lineEnd + 2);
      P::PROTO_BUF one{};
      P::ProtoParseLine(single.data(), static_cast<int>(single.size()), &one);
      reply = ReplyLine(one.type == 0 && one.cmd == P::INVALID ? k500 : k200, one.seqNum);
    }
    if (!net::SendAll(fd, stopFd, reply.data(), reply.size(), kSendTimeoutMs)) break;
  }
  close(fd);
}

// ---------------------------------------------------------------------------------------------
// Compressed-directory port

void Simulator::Impl::ServeDir(int fd) {
  net::Reader r(fd, stopFd, 512);
  std::string lenByte, name;
  if (r.ReadExact(1, &lenByte, kIdleTimeoutMs) &&
      r.ReadExact(static_cast<uint8_t>(lenByte[0]), &name, kIdleTimeoutMs)) {
    bool known = false;
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (const AdminUser& u : users) known = known || wire::GetText(&u.record[0], 32) == name;
      if (known) text = wire::DirectoryText(cfg.groups, cfg.cameras);
    }
    if (known) {
      const Bytes answer = wire::CompressedDirectory(text);
      if (!answer.empty()) SendBytes(fd, stopFd, answer);
    }
    // An unknown user gets the connection closed without an answer.
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// ---------------------------------------------------------------------------------------------
// TCP media link

void Simulator::Impl::ServeMediaLink(int fd) {
  net::Reader r(fd, stopFd, kMaxLineBuffer);
  std::shared_ptr<MediaLink> link;
  std::shared_ptr<Session> owner;
  // First line: "SEVERNAME seq, <linkId>".
  while (r.Buffer().find("\r\n") == std::string::npos) {
    if (r.Fill(kIdleTimeoutMs) <= 0) {
      close(fd);
      return;
    }
  }
  {
    std::string& buf = r.Buffer();
    const size_t eol = buf.find("\r\n");
    const std::string line = buf.substr(0, eol + 2);
    buf.erase(0, eol + 2);
    P::PROTO_BUF req{};
    P::ProtoParseLine(line.data(), static_cast<int>(line.size()), &req);
    const int linkId = req.paraNum > 0 ? ToInt(req.paras[0], 0) : 0;
    std::shared_ptr<MediaLink> previous;
    if (req.type == 0 && req.cmd == P::SEVERNAME && linkId > 0) {
      std::lock_guard<std::mutex> lock(mu);
      auto it = sessions.find(linkId);
      if (it != sessions.end() && it->second->loggedIn && it->second->connected) {
        owner = it->second;
        link = std::make_shared<MediaLink>();
        link->linkId = linkId;
        link->fd = fd;
        auto old = links.find(linkId);
        if (old != links.end()) previous = old->second;
        links[linkId] = link;
      }
    }
    if (previous) {
      std::lock_guard<std::mutex> lock(previous->mu);
      if (previous->fd >= 0) shutdown(previous->fd, SHUT_RDWR);
    }
    if (!link) {
      close(fd);
      return;
    }
  }
  // Tell the control session the link is in place ("USER" notice).
  SendTo(*owner, CommandLine(P::USER, NextNoticeSeq(), ""));
  // Then only heartbeats arrive. They get no answer: text on this link would be taken for the
  // start of the next media record.
  while (running) {
    const int got = r.Fill(1000);
    if (got < 0) break;
    std::string& buf = r.Buffer();
    size_t eol;
    while ((eol = buf.find("\r\n")) != std::string::npos) {
      const std::string line = buf.substr(0, eol + 2);
      buf.erase(0, eol + 2);
      P::PROTO_BUF req{};
      P::ProtoParseLine(line.data(), static_cast<int>(line.size()), &req);
      if (req.type == 0 && req.cmd == P::CHB) {
        std::lock_guard<std::mutex> lock(mu);
        ++linkHeartbeats;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = links.find(link->linkId);
    if (it != links.end() && it->second == link) links.erase(it);
  }
  std::lock_guard<std::mutex> lock(link->mu);
  close(link->fd);
  link->fd = -1;
}

// ---------------------------------------------------------------------------------------------
// Media

void Simulator::Impl::ReadKeepAlives() {
  char buf[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(udpFd, buf, sizeof(buf) - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    P::PROTO_BUF req{};
    if (P::ProtoParseLine(buf, static_cast<int>(n), &req) < 0) continue;
    if (req.type != 0 || req.cmd != P::RECVPORT) continue;
    // "sessionID <s> channelID <c>"
    int sessionId = -1;
    int channel = -1;
    for (int i = 0; i + 1 < req.paraNum; ++i) {
      if (std::strcmp(req.paras[i], "sessionID") == 0) sessionId = ToInt(req.paras[i + 1]);
      if (std::strcmp(req.paras[i], "channelID") == 0) channel = ToInt(req.paras[i + 1]);
    }
    if (channel < 0) continue;
    const uint32_t word = static_cast<uint32_t>(channel);
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(mu);
    ++keepAlivesPerChannel[word];
    std::shared_ptr<Stream> match;
    for (auto& st : streams) {
      if (st->overTcp || st->word != word || !st->running) continue;
      if (st->dest.sin_addr.s_addr == from.sin_addr.s_addr && st->dest.sin_port == from.sin_port) {
        match = st;
        break;
      }
      if (st->streamId == sessionId && !match) match = st;
    }
    if (match) {
      match->lastKeepAliveMs = now;
      ++match->keepAlives;
    }
  }
}

void Simulator::Impl::SendPackets(Stream& st, const std::vector<std::vector<uint8_t>>& packets) {
  if (st.overTcp) {
    if (tcpPaused) return;
    std::shared_ptr<MediaLink> link;
    auto it = links.find(st.sessionId);
    if (it != links.end()) link = it->second;
    if (!link) return;
    std::lock_guard<std::mutex> lock(link->mu);
    for (const auto& p : packets) {
      if (link->backlog.size() + p.size() + 7 > kMaxLinkBacklog) break;  // a stalled reader loses frames
      link->backlog.append(reinterpret_cast<const char*>(p.data()), p.size());
      const char tail[7] = {static_cast<char>((st.word >> 16) & 0xFF),
                            static_cast<char>(st.word & 0xFF),
                            static_cast<char>((st.word >> 8) & 0xFF),
                            0,
                            0,
                            0,
                            static_cast<char>(0xFF)};
      link->backlog.append(tail, sizeof(tail));
      ++st.packetsSent;
      ++packetsPerChannel[st.word];
    }
    // Out at once when the link takes it; the media thread sends what is left.
    if (link->fd >= 0 && !link->backlog.empty()) {
      const ssize_t n =
          send(link->fd, link->backlog.data(), link->backlog.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) link->backlog.erase(0, static_cast<size_t>(n));
    }
    return;
  }
  if (udpPaused) return;
  for (const auto& p : packets) {
    const ssize_t n = sendto(udpFd, p.data(), p.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&st.dest), sizeof(st.dest));
    if (n == static_cast<ssize_t>(p.size())) {
      ++st.packetsSent;
      ++packetsPerChannel[st.word];
    }
  }
}

void Simulator::Impl::MediaLoop() {
  while (running) {
    int64_t now = NowMs();
    int64_t nextDue = now + 10;
    std::vector<std::shared_ptr<MediaLink>> toFlush;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto& st : streams) {
        if (!st->running) continue;
        if (!st->overTcp && now - st->lastKeepAliveMs > cfg.keepAliveTimeoutMs) {
          RetireStream(*st);
          st->timedOut = true;
        }
      }
      // Ended streams stay for inspection; keep the list bounded.
      while (streams.size() > 1024) {
        auto ended = std::find_if(streams.begin(), streams.end(), [](const std::shared_ptr<Stream>& st) {
          return !st->running && !st->source;
        });
        if (ended == streams.end()) break;
        streams.erase(ended);
      }
      for (auto& [id, link] : links) toFlush.push_back(link);
    }
    JoinRetired();
    for (auto& link : toFlush) {
      std::lock_guard<std::mutex> lock(link->mu);
      if (link->fd < 0 || link->backlog.empty()) continue;
      const ssize_t n =
          send(link->fd, link->backlog.data(), link->backlog.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) link->backlog.erase(0, static_cast<size_t>(n));
      if (!link->backlog.empty()) nextDue = std::min(nextDue, NowMs() + 2);
    }
    const int wait = static_cast<int>(std::clamp<int64_t>(nextDue - NowMs(), 0, 10));
    pollfd fds[2] = {{udpFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = poll(fds, 2, wait);
    if (n > 0 && (fds[1].revents & POLLIN)) break;
    if (n > 0 && (fds[0].revents & POLLIN)) ReadKeepAlives();
  }
}

// ---------------------------------------------------------------------------------------------
// Simulator

Simulator::Simulator(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start(std::string* error) {
  Impl& d = *impl_;
  if (d.running) return true;
  if (!ValidateConfig(d.cfg, error)) return false;
  d.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (d.stopFd < 0 || !d.BindPorts(error)) {
    d.CloseAll();
    return false;
  }
  d.InitAdminStore();
  d.running = true;
  d.acceptThread = std::thread([&d] { d.AcceptLoop(); });
  d.mediaThread = std::thread([&d] { d.MediaLoop(); });
  return true;
}

void Simulator::Stop() {
  Impl& d = *impl_;
  if (!d.running.exchange(false)) return;
  const uint64_t one = 1;
  if (write(d.stopFd, &one, sizeof(one)) < 0) {
    // The flag alone still ends every loop within a second.
  }
  if (d.acceptThread.joinable()) d.acceptThread.join();
  if (d.mediaThread.joinable()) d.mediaThread.join();
  d.ReapWorkers(true);
  {
    std::lock_guard<std::mutex> lock(d.mu);
    for (auto& st : d.streams) d.RetireStream(*st);
  }
  d.JoinRetired();
  d.CloseAll();
  std::lock_guard<std::mutex> lock(d.mu);
  d.links.clear();
  for (auto& [id, s] : d.sessions) s->connected = false;
}

bool Simulator::IsRunning() const {
  return impl_->running;
}

uint16_t Simulator::ControlPort() const {
  return impl_->controlPort;
}
uint16_t Simulator::InfoPort() const {
  return impl_->infoPort;
}
uint16_t Simulator::DirPort() const {
  return impl_->dirPort;
}
uint16_t Simulator::MediaLinkPort() const {
  return impl_->linkPort;
}
uint16_t Simulator::UdpMediaPort() const {
  return impl_->udpPort;
}
const SimConfig& Simulator::Config() const {
  return impl_->cfg;
}

int Simulator::RaiseTermRefresh(int cameraId, int state, const std::string& user) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (CameraConfig& c : impl_->cfg.cameras) {
      if (c.id == (cameraId & 0xFFFF) && (state == 0 || state == 1)) c.state = state;
    }
  }
  return impl_->Broadcast(CommandLine(P::TERMREFRESH, impl_->NextNoticeSeq(),
                                      std::to_string(cameraId) + " " + std::to_string(state)),
                          user);
}

int Simulator::RaiseAlarm(int id, int value, const std::string& user) {
  return impl_->Broadcast(
      CommandLine(P::ALARM, impl_->NextNoticeSeq(), std::to_string(id) + " " + std::to_string(value)), user);
}

int Simulator::RaiseMotion(int id, const std::string& user) {
  return impl_->Broadcast(CommandLine(P::MOTIONDETECTION, impl_->NextNoticeSeq(), std::to_string(id)), user);
}

int Simulator::RaiseMotion(int id, int value, const std::string& user) {
  return impl_->Broadcast(CommandLine(P::MOTIONDETECTION, impl_->NextNoticeSeq(),
                                      std::to_string(id) + " " + std::to_string(value)),
                          user);
}

int Simulator::RaiseDiskFull(int state, const std::string& user) {
  return impl_->Broadcast(CommandLine(P::DISKFULL, impl_->NextNoticeSeq(), std::to_string(state)), user);
}

int Simulator::RaiseUartData(int cameraId, const std::string& bytes, const std::string& user) {
  int reached = 0;
  for (const std::string& piece : wire::EscapePieces(bytes, 63)) {
    reached = std::max(reached, impl_->Broadcast(CommandLine(P::TUARTDAT, impl_->NextNoticeSeq(),
                                                             std::to_string(cameraId) + " " + piece),
                                                 user));
  }
  return reached;
}

int Simulator::RaiseStartVids(int id, int value, const std::string& user) {
  return impl_->Broadcast(
      CommandLine(P::TSTARTVIDS, impl_->NextNoticeSeq(), std::to_string(id) + " " + std::to_string(value)),
      user);
}

// ---------------------------------------------------------------------------------------------
// Camera channels at run time

bool Simulator::SetChannelFaults(uint32_t word, const FaultSettings& faults, std::string* error) {
  if (!ValidateFaultSettings(faults, "faults", error)) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ForChannel(
      word, error, [&](ChannelConfig& ch) { ch.faults = faults; },
      [&](Stream&, CameraStream& cam) { cam.SetFaults(faults); });
}

bool Simulator::ChangeChannelFaults(uint32_t word, const std::string& assignments, std::string* error) {
  FaultSettings faults;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->liveChannels.find(word);
    if (it != impl_->liveChannels.end()) faults = it->second.faults;
  }
  if (!ApplyFaultAssignments(assignments, &faults, error)) return false;
  return SetChannelFaults(word, faults, error);
}

bool Simulator::DropPackets(uint32_t word, int count, std::string* error) {
  if (count < 0) {
    *error = "count must not be negative";
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ForChannel(word, error, nullptr, [&](Stream&, CameraStream& cam) { cam.DropPackets(count); });
}

bool Simulator::DropFrames(uint32_t word, int count, std::string* error) {
  if (count < 0) {
    *error = "count must not be negative";
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ForChannel(word, error, nullptr, [&](Stream&, CameraStream& cam) { cam.DropFrames(count); });
}

bool Simulator::JumpClock(uint32_t word, int64_t ms, std::string* error) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ForChannel(word, error, nullptr, [&](Stream&, CameraStream& cam) { cam.JumpClock(ms); });
}

namespace {
bool ChangeVideoFormat(Simulator::Impl& d, uint32_t word, std::string* error,
                       const std::function<void(ChannelConfig&)>& change) {
  std::lock_guard<std::mutex> lock(d.mu);
  auto it = d.liveChannels.find(word);
  if (it == d.liveChannels.end()) return d.ForChannel(word, error, nullptr, nullptr);
  ChannelConfig next = it->second;
  change(next);
  next.resolution = ResolutionClassOf(next.width, next.height);
  if (next.source != VideoSource::kSynthetic && !CheckVideoFormat(VideoFormatOf(next), error)) return false;
  return d.ForChannel(
      word, error, [&](ChannelConfig& ch) { ch = next; },
      [&](Stream&, CameraStream& cam) { cam.ChangeVideo(next.codec, next.width, next.height); });
}
}  // namespace

bool Simulator::ChangeResolution(uint32_t word, int width, int height, std::string* error) {
  return ChangeVideoFormat(*impl_, word, error, [&](ChannelConfig& ch) {
    ch.width = width;
    ch.height = height;
  });
}

bool Simulator::SwitchCodec(uint32_t word, VideoCodec codec, std::string* error) {
  return ChangeVideoFormat(*impl_, word, error, [&](ChannelConfig& ch) { ch.codec = codec; });
}

bool Simulator::SetReferenceDir(uint32_t word, const std::string& dir, std::string* error) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  bool ok = true;
  const bool found = impl_->ForChannel(
      word, error, [&](ChannelConfig& ch) { ch.referenceDir = dir; },
      [&](Stream& st, CameraStream& cam) {
        if (dir.empty()) {
          cam.StopReference();
          return;
        }
        st.referenceBase = dir + "/cam" + std::to_string(word & 0xFFFF) + "-ch" +
                           std::to_string((word >> 16) & 0xFF) + "-s" + std::to_string(st.streamId);
        ok = cam.StartReference(st.referenceBase, error) && ok;
      });
  return found && ok;
}

int Simulator::RaiseRawNotice(const std::string& line, const std::string& user) {
  std::string text = line;
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return impl_->Broadcast(text, user);
}

int Simulator::DropControlLinks(const std::string& user) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& [id, s] : impl_->sessions) {
      if (s->connected && (user.empty() || s->user == user)) targets.push_back(s);
    }
  }
  int dropped = 0;
  for (auto& s : targets) {
    std::lock_guard<std::mutex> lock(s->writeMu);
    if (s->fd >= 0 && shutdown(s->fd, SHUT_RDWR) == 0) ++dropped;
  }
  return dropped;
}

void Simulator::SetHeartbeatSilent(bool silent) {
  impl_->heartbeatSilent = silent;
}
void Simulator::SetTcpMediaPaused(bool paused) {
  impl_->tcpPaused = paused;
}
void Simulator::SetUdpMediaPaused(bool paused) {
  impl_->udpPaused = paused;
}

std::vector<SessionInfo> Simulator::Sessions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<SessionInfo> out;
  for (auto& [id, s] : impl_->sessions) {
    SessionInfo info;
    info.id = s->id;
    info.user = s->user;
    info.loggedIn = s->loggedIn;
    info.connected = s->connected;
    info.peerAddress = s->peerAddress;
    info.peerPort = s->peerPort;
    info.mediaLinkAttached = impl_->links.count(id) != 0;
    out.push_back(info);
  }
  return out;
}

std::vector<std::string> Simulator::ReceivedLines(int sessionId) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->sessions.find(sessionId);
  return it == impl_->sessions.end() ? std::vector<std::string>() : it->second->lines;
}

std::vector<std::string> Simulator::AllReceivedLines() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->allLines;
}

std::vector<std::string> Simulator::StartVidsAnswers() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->startVidsAnswers;
}

std::string Simulator::TalkbackBytes(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->talkback.find(channelWord);
  return it == impl_->talkback.end() ? std::string() : it->second;
}

std::vector<std::string> Simulator::ReceivedData() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->receivedData;
}

std::vector<StreamInfo> Simulator::Streams() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<StreamInfo> out;
  for (auto& st : impl_->streams) {
    StreamInfo info;
    info.sessionId = st->sessionId;
    info.channelWord = st->word;
    info.streamId = st->streamId;
    info.overTcp = st->overTcp;
    if (!st->overTcp) {
      info.destAddress = net::AddressText(st->dest);
      info.destPort = ntohs(st->dest.sin_port);
    }
    info.running = st->running;
    info.timedOut = st->timedOut;
    info.packetsSent = st->packetsSent;
    info.keepAlives = st->keepAlives;
    const CameraStreamStats stats = st->source ? st->source->camera->Stats() : st->finalStats;
    info.videoFrames = stats.videoFrames;
    info.audioFrames = stats.audioFrames;
    info.lateFrames = stats.lateFrames;
    info.error = stats.error;
    info.referenceBase = st->referenceBase;
    out.push_back(info);
  }
  return out;
}

uint64_t Simulator::PacketsSent(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->packetsPerChannel.find(channelWord);
  return it == impl_->packetsPerChannel.end() ? 0 : it->second;
}

uint64_t Simulator::KeepAliveCount(uint32_t channelWord) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->keepAlivesPerChannel.find(channelWord);
  return it == impl_->keepAlivesPerChannel.end() ? 0 : it->second;
}

int Simulator::MediaLinkHeartbeats() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->linkHeartbeats;
}

void Simulator::SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qorsim
