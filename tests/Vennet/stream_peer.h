// A scripted loopback server for the stream tests: answers the login, CHANNEL, START and
// QUIT on its control port, serves the information port, accepts media links on the port
// below it, and sends and receives media datagrams on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CameraResource/Server.h"
#include "CameraResource/ServerPool.h"
#include "loopback.h"
#include "vennet/Vennet.h"

namespace streampeer {

inline constexpr int kNoReply = -1;

// One command line the peer received: keyword, sequence number, text after ", ".
struct Line {
  std::string keyword;
  int seq = 0;
  std::string text;
};

inline Line SplitLine(const std::string& raw) {
  Line l;
  const size_t sp = raw.find(' ');
  l.keyword = raw.substr(0, sp);
  if (sp == std::string::npos) return l;
  l.seq = std::atoi(raw.c_str() + sp + 1);
  const size_t comma = raw.find(", ", sp);
  if (comma != std::string::npos) l.text = raw.substr(comma + 2);
  return l;
}

using loopback::Listen;
using loopback::LocalPort;
using loopback::SendAll;

struct Config {
  uint32_t linkId = 0;          // sent as SEVERNAME at login when not 0
  bool mediaListener = true;    // listen on infoPort - 1
  bool userOnSevername = true;  // answer a media link's SEVERNAME with a USER notice
  int sessionId = 77;
  // Bytes written on the media link when START arrives, before the reply (as a server that
  // starts streaming at once does).
  std::vector<uint8_t> mediaOnStart;
};

class Peer {
 public:
  explicit Peer(Config cfg = {}) : fCfg(cfg), fUserOnSevername(cfg.userOnSevername) {
    fControlListen = Listen(0);
    // The information port needs a free port right below it for the media links.
    for (int tries = 0; tries < 50 && fInfoListen < 0; ++tries) {
      const int media = Listen(0);
      const uint16_t mp = LocalPort(media);
      const int info = mp < 65535 ? Listen(static_cast<uint16_t>(mp + 1)) : -1;
      if (info < 0) {
        ::close(media);
        continue;
      }
      fInfoListen = info;
      fMediaListen = media;
    }
    if (!fCfg.mediaListener && fMediaListen >= 0) {
      ::close(fMediaListen);  // nobody accepts there any more: a connect is refused
      fMediaListen = -1;
    }
    fUdp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fUdp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fThread = std::thread([this] { Loop(); });
  }

  ~Peer() {
    fStop = true;
    fThread.join();
    for (int fd : {fControlListen, fControl, fInfoListen, fMediaListen, fUdp})
      if (fd >= 0) ::close(fd);
    for (int fd : fMedia) ::close(fd);
  }

  bool Ready() const { return fControlListen >= 0 && fInfoListen >= 0 && fUdp >= 0; }
  uint16_t ControlPort() const { return LocalPort(fControlListen); }
  uint16_t InfoPort() const { return LocalPort(fInfoListen); }
  uint16_t UdpPort() const { return LocalPort(fUdp); }

  // Whether a media link's SEVERNAME is answered with a USER notice from now on.
  void SetUserOnSevername(bool answer) { fUserOnSevername = answer; }

  // Reply code index for a keyword (0 = 200, 5 = 530, 10 = 431, 1 = 500), or kNoReply.
  void SetReply(const std::string& keyword, int codeIndex) {
    std::lock_guard<std::mutex> l(fMutex);
    fReplies[keyword] = codeIndex;
  }

  std::vector<Line> Commands() {
    std::lock_guard<std::mutex> l(fMutex);
    return fCommands;
  }
  std::vector<Line> Commands(const std::string& keyword) {
    std::vector<Line> out;
    for (const Line& c : Commands())
      if (c.keyword == keyword) out.push_back(c);
    return out;
  }
  std::vector<Line> MediaLines() {
    std::lock_guard<std::mutex> l(fMutex);
    return fMediaLines;
  }
  std::vector<std::string> KeepAlives() {
    std::lock_guard<std::mutex> l(fMutex);
    return fKeepAlives;
  }
  int MediaConnections() {
    std::lock_guard<std::mutex> l(fMutex);
    return fMediaAccepted;
  }
  int MediaClosedByClient() {
    std::lock_guard<std::mutex> l(fMutex);
    return fMediaClosed;
  }

  // Polls pred every 10 ms for up to timeoutMsec.
  static bool WaitUntil(const std::function<bool()>& pred, int timeoutMsec) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMsec);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return pred();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Bytes on the newest media link.
  bool SendMedia(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> l(fMutex);
    return !fMedia.empty() && SendAll(fMedia.back(), bytes.data(), bytes.size());
  }

  // A datagram from the peer's UDP socket (127.0.0.1) to a client port.
  bool SendDatagram(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fUdp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The client port a CHANNEL line asked for (text "channel port N").
  static int PortOf(const Line& channelLine) {
    int channel = 0, port = -1;
    std::sscanf(channelLine.text.c_str(), "%d port %d", &channel, &port);
    return port;
  }

 private:
  void SendLineTo(int fd, const std::string& line) {
    if (fd >= 0) SendAll(fd, line.data(), line.size());
  }
  std::string Notice(const char* keyword, const std::string& text) {
    return std::string(keyword) + " " + std::to_string(++fNoticeSeq) + (text.empty() ? "" : ", " + text) +
           "\r\n";
  }
  static std::string Reply(int codeIndex, int seq) {
    static const char* const kCodes[] = {"200", "500", "501", "502", "503", "530",
                                         "331", "230", "421", "422", "431", "600"};
    return std::string(kCodes[codeIndex]) + " " + std::to_string(seq) + ", Command OK\r\n";
  }

  void OnControlLine(const std::string& raw) {
    const Line line = SplitLine(raw);
    int code = 0;
    {
      std::lock_guard<std::mutex> l(fMutex);
      fCommands.push_back(line);
      auto it = fReplies.find(line.keyword);
      if (it != fReplies.end()) code = it->second;
    }
    if (line.keyword == "USER") {
      SendLineTo(fControl, Notice("ACTPORT", std::to_string(InfoPort())));
      if (fCfg.linkId != 0) SendLineTo(fControl, Notice("SEVERNAME", std::to_string(fCfg.linkId)));
      code = 6;
    } else if (line.keyword == "PASS") {
      code = 7;
    } else if (line.keyword == "CHANNEL") {
      int channel = 0;
      std::sscanf(line.text.c_str(), "%d", &channel);
      SendLineTo(fControl,
                 Notice("ACDPORT", std::to_string(fCfg.sessionId) + " " + std::to_string(channel & 0xFFFF) +
                                       " " + std::to_string(UdpPort())));
    }
    if (line.keyword == "START" && !fCfg.mediaOnStart.empty()) SendMedia(fCfg.mediaOnStart);
    if (code != kNoReply) SendLineTo(fControl, Reply(code, line.seq));
  }

  void OnMediaLine(const std::string& raw) {
    const Line line = SplitLine(raw);
    {
      std::lock_guard<std::mutex> l(fMutex);
      fMediaLines.push_back(line);
    }
    if (line.keyword == "SEVERNAME" && fUserOnSevername) SendLineTo(fControl, Notice("USER", ""));
  }

  // Splits CR LF lines off buf and hands them to fn.
  template <typename Fn>
  static void TakeLines(std::string& buf, Fn fn) {
    for (size_t end; (end = buf.find("\r\n")) != std::string::npos;) {
      fn(buf.substr(0, end));
      buf.erase(0, end + 2);
    }
  }

  void Loop() {
    std::string controlBuf;
    std::map<int, std::string> mediaBufs;
    while (!fStop) {
      std::vector<pollfd> fds;
      for (int fd : {fControlListen, fControl, fInfoListen, fMediaListen, fUdp})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      std::vector<int> media;
      {
        std::lock_guard<std::mutex> l(fMutex);
        media = fMedia;
      }
      for (int fd : media) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;

      for (const pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        if (p.fd == fControlListen) {
          fControl = ::accept4(fControlListen, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (p.fd == fInfoListen) {
          const int c = ::accept4(fInfoListen, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) continue;
          (void)::recv(c, buf, sizeof buf, 0);  // the SEVERNAME probe
          uint8_t answer[248] = {};
          std::memcpy(answer + 24, "StreamPeer", 10);
          SendAll(c, answer, sizeof answer);
          ::close(c);
        } else if (p.fd == fMediaListen) {
          const int c = ::accept4(fMediaListen, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) continue;
          std::lock_guard<std::mutex> l(fMutex);
          fMedia.push_back(c);
          ++fMediaAccepted;
        } else if (p.fd == fUdp) {
          const ssize_t n = ::recv(fUdp, buf, sizeof buf, 0);
          if (n <= 0) continue;
          std::lock_guard<std::mutex> l(fMutex);
          fKeepAlives.emplace_back(buf, static_cast<size_t>(n));
        } else if (p.fd == fControl) {
          const ssize_t n = ::recv(fControl, buf, sizeof buf, 0);
          if (n <= 0) {
            ::close(fControl);
            fControl = -1;
            continue;
          }
          controlBuf.append(buf, static_cast<size_t>(n));
          TakeLines(controlBuf, [this](const std::string& l) { OnControlLine(l); });
        } else {
          const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          if (n <= 0) {
            std::lock_guard<std::mutex> l(fMutex);
            std::erase(fMedia, p.fd);
            mediaBufs.erase(p.fd);
            ::close(p.fd);
            ++fMediaClosed;
            continue;
          }
          std::string& mb = mediaBufs[p.fd];
          mb.append(buf, static_cast<size_t>(n));
          TakeLines(mb, [this](const std::string& l) { OnMediaLine(l); });
        }
      }
    }
  }

  Config fCfg;
  std::atomic<bool> fUserOnSevername;
  int fControlListen = -1, fControl = -1, fInfoListen = -1, fMediaListen = -1, fUdp = -1;
  std::vector<int> fMedia;
  std::mutex fMutex;
  std::map<std::string, int> fReplies;
  std::vector<Line> fCommands, fMediaLines;
  std::vector<std::string> fKeepAlives;
  int fMediaAccepted = 0, fMediaClosed = 0;
  int fNoticeSeq = 1000;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// What the RTP sink was given, in order.
struct Delivery {
  int32_t player;
  std::vector<uint8_t> bytes;
};

class SinkLog {
 public:
  static void Sink(int32_t player, uint8_t* packet, int32_t length) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> l(Mutex());
      Items().push_back({player, std::vector<uint8_t>(packet, packet + length)});
      hook = Hook();
    }
    if (hook) hook();
  }
  static std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> l(Mutex());
    std::vector<Delivery> out;
    out.swap(Items());
    return out;
  }
  static size_t Count() {
    std::lock_guard<std::mutex> l(Mutex());
    return Items().size();
  }
  // Runs inside the sink after each delivery (on the delivering thread).
  static void SetHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(Mutex());
    Hook() = std::move(hook);
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Delivery>& Items() {
    static std::vector<Delivery> items;
    return items;
  }
  static std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
  }
};

// Short timings, the facade and the RTP sink for a whole stream test program.
class StreamEnvironment : public ::testing::Environment {
 public:
  explicit StreamEnvironment(VennetTimings timings) : fTimings(timings) {}
  void SetUp() override {
    Vennet::SetTimingsForTest(fTimings);
    Vennet* vn = Vennet::GetInstance();
    ASSERT_NE(vn, nullptr);
    vn->SetRTPStreamSinkFunc(&SinkLog::Sink);
  }
  void TearDown() override { Vennet::ReleaseInstance(); }

 private:
  VennetTimings fTimings;
};

// A media packet whose offset-8 field holds its length; the bytes after the header tell
// packets apart.
inline std::vector<uint8_t> MediaPacket(uint16_t seq, uint32_t size) {
  std::vector<uint8_t> p(size);
  p[1] = 56;
  p[2] = static_cast<uint8_t>(seq);
  p[3] = static_cast<uint8_t>(seq >> 8);
  p[8] = static_cast<uint8_t>(size);
  p[9] = static_cast<uint8_t>(size >> 8);
  for (uint32_t i = 12; i < size; ++i) p[i] = static_cast<uint8_t>(seq * 7 + i);
  return p;
}

// One record of a TCP media link: the packet, the channel id (bits 16-23, 0-7, 8-15) and
// the marker.
inline std::vector<uint8_t> RecordBytes(const std::vector<uint8_t>& packet, int32_t channel) {
  std::vector<uint8_t> r = packet;
  r.push_back(static_cast<uint8_t>((channel >> 16) & 0xFF));
  r.push_back(static_cast<uint8_t>(channel & 0xFF));
  r.push_back(static_cast<uint8_t>((channel >> 8) & 0xFF));
  r.insert(r.end(), {0x00, 0x00, 0x00, 0xFF});
  return r;
}

// A logged-in server on a fresh peer, with one group holding the given cameras.
class Session {
 public:
  Session(Config cfg, int32_t connectType, const std::vector<int32_t>& cameraIds) : peer(cfg) {
    if (!peer.Ready()) return;
    Vennet* vn = Vennet::GetInstance();
    tagServerInfo info{};
    connectResult = vn->Connect("127.0.0.1", peer.ControlPort(), "viewer", "secret", &info, connectType);
    if (connectResult != 0) return;
    serverId = info.id;
    Server* server = vn->GetServerPool()->Resolve(serverId);
    if (server == nullptr) return;
    CameraGroup* group = new CameraGroup(1, serverId, "group", "", 0);
    server->AddGroup(group);
    for (int32_t id : cameraIds) {
      Camera* camera = new Camera(id, 1, "127.0.0.1", 0, "camera", "", 0);
      group->AddCamera(camera);
      vn->GetCameraPool()->Add(camera);
    }
    vn->GetServerPool()->Release(server);
    ok = true;
  }
  ~Session() {
    if (connectResult == 0) Vennet::GetInstance()->DisconnectServer(serverId);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Peer peer;
  int connectResult = -100;
  int32_t serverId = 0;
  bool ok = false;
};

}  // namespace streampeer
