// RTSP fan-out on loopback: what each extra UDP client costs our gateway (the orbelle program)
// and a GStreamer RTSP server relay fed by the same relay-mode player, both serving one
// simulated 1080p25 H.264 camera from a qor-server process. For N clients the server process's
// CPU (utime + stime) is measured over a window after a warm-up, and every client counts the RTP
// packets it drains. Then, in this process, our gateway's send latency: from a frame's release to
// its last RTP packet leaving, with 10, 50 and 200 clients playing.
//
//   rtsp_fanout_bench [--clients 0,10,50,200] [--warmup S] [--measure S] [--frames N]
//                     [--only ours|gst|latency]
//
// Executables: $QOR_SERVER, $ORBELLE and $GST_RELAY_HARNESS, else the build's own. Every child is
// stopped (SIGTERM, then SIGKILL) on every way out, and dies with this process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumora/CameraMngr.h"
#include "orbelle/gateway/Gateway.h"
#include "orbelle/gateway/GatewayConfig.h"
#include "server_process.h"

#ifndef QOR_SERVER_EXE
#define QOR_SERVER_EXE "qor-server"
#endif
#ifndef ORBELLE_EXE
#define ORBELLE_EXE ""
#endif
#ifndef GST_RELAY_HARNESS_EXE
#define GST_RELAY_HARNESS_EXE ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "bench-pass";
constexpr int kCamera = 1;  // channel 0: the channel word is the camera id
constexpr int kVideoPayload = 97;
constexpr auto kReadyTimeout = std::chrono::seconds(20);
constexpr auto kRtspTimeout = std::chrono::seconds(5);

std::atomic<bool> gStop{false};
void OnStopSignal(int) {
  gStop = true;
}

const char* ExeFrom(const char* variable, const char* built) {
  const char* env = std::getenv(variable);
  return env != nullptr && *env != '\0' ? env : built;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The last lines of text (all of it when shorter).
std::string Tail(const std::string& text, size_t lines) {
  size_t from = text.size();
  for (size_t n = 0; n <= lines; ++n) {
    if (from == 0) return text;
    const auto eol = text.rfind('\n', from - 1);
    if (eol == std::string::npos) return text;
    from = eol;
  }
  return text.substr(from + 1);
}

// A free loopback port (bound and released: another process could take it first, which only
// makes a run fail visibly).
int FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// ---------------------------------------------------------------------------------------------
// Child processes

// A child whose standard output and error go to files (the servers print per request; a pipe no
// one reads would stall them). Ready once a line of its output contains the given marker.
class ChildProcess {
 public:
  explicit ChildProcess(std::string name) : fName(std::move(name)) {}
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& env, const std::string& logBase,
             const std::string& marker, std::string* readyLine, std::string* error) {
    fOut = logBase + ".out";
    fErr = logBase + ".err";
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    fPid = fork();
    if (fPid < 0) {
      *error = fName + ": fork failed";
      return false;
    }
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(126);
      const int out = open(fOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(fErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      close(out);
      close(err);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execv(args[0], args.data());
      _exit(127);
    }
    const auto deadline = Clock::now() + kReadyTimeout;
    while (Clock::now() < deadline && !gStop) {
      const std::string out = ReadFile(fOut);
      if (const auto at = out.find(marker); at != std::string::npos) {
        const auto bol = out.rfind('\n', at);
        const auto eol = out.find('\n', at);
        if (eol != std::string::npos) {
          const size_t from = bol == std::string::npos ? 0 : bol + 1;
          *readyLine = out.substr(from, eol - from);
          return true;
        }
      }
      int status = 0;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        *error = fName + " ended before it was ready (status " + std::to_string(status) + "):\n" +
                 Tail(ReadFile(fErr), 8) + Tail(out, 8);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = fName + " did not print \"" + marker + "\" in time:\n" + Tail(ReadFile(fErr), 8);
    Stop();
    return false;
  }

  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (waitpid(fPid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        std::fprintf(stderr, "%s did not stop on SIGTERM; killing it\n", fName.c_str());
        kill(fPid, SIGKILL);
        waitpid(fPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fPid = -1;
  }

  bool Running() {
    if (fPid <= 0) return false;
    if (waitpid(fPid, &fStatus, WNOHANG) == fPid) fPid = -1;
    return fPid > 0;
  }
  // How it ended, for the report.
  std::string EndText() const {
    if (WIFSIGNALED(fStatus)) return "killed by signal " + std::to_string(WTERMSIG(fStatus));
    return "exit code " + std::to_string(WEXITSTATUS(fStatus));
  }

  // utime + stime of every thread of the child, in seconds.
  double CpuSeconds() const { return bench::ProcessCpuSeconds(fPid); }

  const std::string& Name() const { return fName; }
  std::string ErrTail() const { return Tail(ReadFile(fErr), 8); }

 private:
  std::string fName;
  std::string fOut, fErr;
  pid_t fPid = -1;
  int fStatus = 0;
};

// One camera, a pre-encoded 1080p25 H.264 loop at 4 Mbit/s, no audio.
std::string SimulatorConfig() {
  std::ostringstream j;
  j << R"({"server": {"name": "fanout"}, "keepAliveTimeoutSec": 90,)"
    << R"("users": [{"name": ")" << kUser << R"(", "password": ")" << kPassword << R"("}],)"
    << R"("groups": [{"id": 1, "name": "all", "desc": ""}],)"
    << R"("cameras": [{"id": )" << kCamera
    << R"(, "group": 1, "ip": "127.0.0.1", "name": "cam1", "desc": "", "channels": [)"
    << R"({"id": 0, "name": "ch0", "codec": "h264", "resolution": "1920x1088", "fps": 25,)"
    << R"("bitrateKbps": 4000, "keyFrameInterval": 25, "source": "loop",)"
    << R"("audio": {"codec": "none"}}]}]})";
  return j.str();
}

std::string GatewayXml(int rtspPort, int rtpPort, int simPort) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rtspgw port:rtsp=\"" << rtspPort << "\" port:rtp=\""
    << rtpPort << "\" format:video=\"h264\" format:audio=\"none\" qor:ip=\"127.0.0.1\" qor:port=\"" << simPort
    << "\" qor:usr=\"" << kUser << "\" qor:pwd=\"" << kPassword << "\"/>\n";
  return x.str();
}

// ---------------------------------------------------------------------------------------------
// The RTSP client: OPTIONS, DESCRIBE, SETUP over UDP, PLAY; then its two sockets are drained.

struct RtspReply {
  int status = 0;
  std::string headers;
  std::string body;
};

std::string Header(const std::string& headers, const std::string& name) {
  size_t at = 0;
  while ((at = headers.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (headers.size() - at > name.size() &&
        strncasecmp(headers.c_str() + at, name.c_str(), name.size()) == 0 &&
        headers[at + name.size()] == ':') {
      size_t v = at + name.size() + 1;
      while (v < headers.size() && headers[v] == ' ') ++v;
      const auto eol = headers.find("\r\n", v);
      return headers.substr(v, eol == std::string::npos ? std::string::npos : eol - v);
    }
  }
  return "";
}

class RtspClient {
 public:
  ~RtspClient() { Close(); }

  // Sets up the first media of url over UDP and plays it.
  bool Play(int port, const std::string& url, std::string* error) {
    if (!OpenPortPair(error) || !Connect(port, error)) return false;
    RtspReply reply;
    if (!Request("OPTIONS", url, "", &reply, error)) return false;
    if (!Request("DESCRIBE", url, "Accept: application/sdp\r\n", &reply, error)) return false;
    std::string base = Header(reply.headers, "Content-Base");
    if (base.empty()) base = url;
    const std::string control = FirstControl(reply.body);
    std::string track = base;
    if (control.rfind("rtsp://", 0) == 0) {
      track = control;
    } else if (!control.empty() && control != "*") {
      if (track.back() != '/') track += '/';
      track += control;
    }
    const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(fRtpPort) + "-" +
                                  std::to_string(fRtpPort + 1) + "\r\n";
    if (!Request("SETUP", track, transport, &reply, error)) return false;
    fSession = Header(reply.headers, "Session");
    if (const auto semi = fSession.find(';'); semi != std::string::npos) fSession.resize(semi);
    if (fSession.empty()) return Fail(error, "SETUP reply without a session");
    fUrl = url;
    return Request("PLAY", url, "Session: " + fSession + "\r\nRange: npt=0.000-\r\n", &reply, error);
  }

  // Polite end: TEARDOWN (its reply is not awaited), then the connection closes.
  void Close() {
    if (fTcp >= 0 && !fSession.empty()) {
      const std::string text = "TEARDOWN " + fUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(++fCseq) +
                               "\r\nSession: " + fSession + "\r\n\r\n";
      send(fTcp, text.data(), text.size(), MSG_NOSIGNAL);
    }
    for (int* fd : {&fTcp, &fRtp, &fRtcp}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    fSession.clear();
  }

  int RtpFd() const { return fRtp; }
  int RtcpFd() const { return fRtcp; }

  uint64_t rtpPackets = 0;    // version 2, our payload type
  uint64_t otherPackets = 0;  // anything else on the RTP port

 private:
  static bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }

  static std::string FirstControl(const std::string& sdp) {
    bool inMedia = false;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("m=", 0) == 0) inMedia = true;
      if (inMedia && line.rfind("a=control:", 0) == 0) return line.substr(10);
    }
    return "";
  }

  static int BoundUdp(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const int size = 1 << 20;  // a few frames' worth; the kernel caps it at rmem_max
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }

  // Two adjacent ports: a free one from the system, then the next if it is free too.
  bool OpenPortPair(std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int rtp = BoundUdp(0);
      if (rtp < 0) break;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &len);
      const int port = ntohs(a.sin_port);
      const int rtcp = port < 65535 ? BoundUdp(port + 1) : -1;
      if (rtcp >= 0) {
        fRtp = rtp;
        fRtcp = rtcp;
        fRtpPort = port;
        return true;
      }
      close(rtp);
    }
    return Fail(error, "no adjacent UDP port pair");
  }

  bool Connect(int port, std::string* error) {
    fTcp = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(std::chrono::seconds(kRtspTimeout).count()), 0};
    setsockopt(fTcp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fTcp, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fTcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return Fail(error, "connect to RTSP port " + std::to_string(port) + ": " + std::strerror(errno));
    return true;
  }

  bool Request(const std::string& method, const std::string& url, const std::string& extra, RtspReply* reply,
               std::string* error) {
    const std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++fCseq) +
                             "\r\nUser-Agent: rtsp_fanout_bench\r\n" + extra + "\r\n";
    if (send(fTcp, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      return Fail(error, method + ": send failed");
    if (!ReadReply(reply)) return Fail(error, method + ": no complete reply");
    if (reply->status != 200) return Fail(error, method + ": status " + std::to_string(reply->status));
    const std::string cseq = Header(reply->headers, "CSeq");
    if (std::strtol(cseq.c_str(), nullptr, 10) != fCseq)
      return Fail(error, method + ": reply for another CSeq");
    return true;
  }

  // Header block, then Content-Length bytes of body; both bounded.
  bool ReadReply(RtspReply* reply) {
    constexpr size_t kMaxReply = 64 * 1024;
    char chunk[4096];
    size_t end;
    while ((end = fPending.find("\r\n\r\n")) == std::string::npos) {
      if (fPending.size() > kMaxReply) return false;
      const ssize_t n = recv(fTcp, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      fPending.append(chunk, static_cast<size_t>(n));
    }
    reply->headers = fPending.substr(0, end + 2);
    fPending.erase(0, end + 4);
    if (std::sscanf(reply->headers.c_str(), "RTSP/1.0 %d", &reply->status) != 1) return false;
    const long length = std::strtol(Header(reply->headers, "Content-Length").c_str(), nullptr, 10);
    if (length < 0 || static_cast<size_t>(length) > kMaxReply) return false;
    while (fPending.size() < static_cast<size_t>(length)) {
      const ssize_t n = recv(fTcp, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      fPending.append(chunk, static_cast<size_t>(n));
    }
    reply->body = fPending.substr(0, static_cast<size_t>(length));
    fPending.erase(0, static_cast<size_t>(length));
    return true;
  }

  int fTcp = -1, fRtp = -1, fRtcp = -1;
  int fRtpPort = 0;
  int fCseq = 0;
  std::string fSession, fUrl, fPending;
};

// Connects count clients to url; false (with the reason) when any one fails.
bool ConnectClients(int port, const std::string& url, int count,
                    std::vector<std::unique_ptr<RtspClient>>* clients, std::string* error) {
  clients->clear();
  for (int i = 0; i < count && !gStop; ++i) {
    auto client = std::make_unique<RtspClient>();
    std::string why;
    if (!client->Play(port, url, &why)) {
      *error = "client " + std::to_string(i + 1) + ": " + why;
      return false;
    }
    clients->push_back(std::move(client));
  }
  return !gStop;
}

// Drains every client's RTP and RTCP socket until the deadline (or until done() says so).
class Drain {
 public:
  explicit Drain(std::vector<std::unique_ptr<RtspClient>>& clients) : fClients(clients) {
    fEpoll = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
      for (int rtcp = 0; rtcp < 2; ++rtcp) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i * 2 + static_cast<uint64_t>(rtcp);
        epoll_ctl(fEpoll, EPOLL_CTL_ADD, rtcp ? clients[i]->RtcpFd() : clients[i]->RtpFd(), &ev);
      }
    }
    for (size_t i = 0; i < kBatch; ++i) {
      fIov[i] = {fBuffers[i], kPacketBytes};
      fMessages[i] = {};
      fMessages[i].msg_hdr.msg_iov = &fIov[i];
      fMessages[i].msg_hdr.msg_iovlen = 1;
    }
  }
  ~Drain() { close(fEpoll); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  template <typename Done>
  void Until(Clock::time_point deadline, Done done) {
    epoll_event events[64];
    while (!gStop && !done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      const int n = epoll_wait(fEpoll, events, 64, static_cast<int>(std::min<long long>(left, 100)));
      for (int e = 0; e < n; ++e) {
        RtspClient& client = *fClients[events[e].data.u64 / 2];
        const bool rtcp = (events[e].data.u64 & 1) != 0;
        DrainSocket(rtcp ? client.RtcpFd() : client.RtpFd(), rtcp ? nullptr : &client);
      }
    }
  }
  void Until(Clock::time_point deadline) {
    Until(deadline, [] { return false; });
  }

 private:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kPacketBytes = 2048;

  void DrainSocket(int fd, RtspClient* counted) {
    for (;;) {
      const int got = recvmmsg(fd, fMessages, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) return;
      if (counted != nullptr) {
        for (int i = 0; i < got; ++i) {
          const size_t len = std::min<size_t>(fMessages[i].msg_len, kPacketBytes);
          const uint8_t* p = fBuffers[i];
          if (len >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7F) == kVideoPayload)
            ++counted->rtpPackets;
          else
            ++counted->otherPackets;
        }
      }
      if (static_cast<size_t>(got) < kBatch) return;
    }
  }

  std::vector<std::unique_ptr<RtspClient>>& fClients;
  int fEpoll = -1;
  uint8_t fBuffers[kBatch][kPacketBytes];
  iovec fIov[kBatch];
  mmsghdr fMessages[kBatch];
};

// ---------------------------------------------------------------------------------------------
// The two servers under N clients

struct Options {
  std::vector<int> clientCounts{0, 10, 50, 200};
  int warmupSeconds = 2;
  int measureSeconds = 10;
  size_t latencyFrames = 500;
  bool ours = true, gst = true, latency = true;
};

struct FanoutRow {
  int clients = 0;
  bool ok = false;
  double cores = 0;             // server CPU seconds per second
  double packetsPerClient = 0;  // RTP packets per second, mean over clients
  int silent = 0;               // clients that received no RTP packet in the window
  uint64_t otherPackets = 0;
  std::string error;
};

FanoutRow MeasureFanout(ChildProcess& server, int port, const std::string& url, int count, const Options& o) {
  FanoutRow row;
  row.clients = count;
  std::vector<std::unique_ptr<RtspClient>> clients;
  if (!ConnectClients(port, url, count, &clients, &row.error)) return row;
  Drain drain(clients);
  drain.Until(Clock::now() + std::chrono::seconds(o.warmupSeconds));
  std::vector<uint64_t> before;
  for (const auto& c : clients) before.push_back(c->rtpPackets);
  const double cpu0 = server.CpuSeconds();
  const auto t0 = Clock::now();
  drain.Until(t0 + std::chrono::seconds(o.measureSeconds));
  const double cpu1 = server.CpuSeconds();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (gStop) {
    row.error = "stopped";
    return row;
  }
  if (!server.Running()) {
    row.error = server.Name() + " ended during the run (" + server.EndText() + "):\n" + server.ErrTail();
    return row;
  }
  uint64_t packets = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    const uint64_t got = clients[i]->rtpPackets - before[i];
    packets += got;
    if (got == 0) ++row.silent;
    row.otherPackets += clients[i]->otherPackets;
  }
  row.cores = (cpu1 - cpu0) / seconds;
  row.packetsPerClient = count > 0 ? static_cast<double>(packets) / seconds / count : 0;
  row.ok = true;
  clients.clear();  // TEARDOWN and close
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return row;
}

struct ServerRun {
  std::string name;
  std::vector<FanoutRow> rows;
  std::string error;
};

ServerRun RunFanout(const std::string& name, ChildProcess& server, int port, const std::string& url,
                    const Options& o) {
  ServerRun run;
  run.name = name;
  for (int count : o.clientCounts) {
    if (gStop) break;
    std::fprintf(stderr, "  %s: %d clients...\n", name.c_str(), count);
    run.rows.push_back(MeasureFanout(server, port, url, count, o));
    if (!run.rows.back().ok) {
      std::fprintf(stderr, "  %s, %d clients: %s\n", name.c_str(), count, run.rows.back().error.c_str());
    }
  }
  return run;
}

// The RTSP URL a server printed, and its port.
bool ParseUrl(const std::string& line, std::string* url, int* port) {
  const auto at = line.find("rtsp://");
  if (at == std::string::npos) return false;
  *url = line.substr(at);
  while (!url->empty() && (url->back() == '\r' || url->back() == ' ')) url->pop_back();
  const auto colon = url->find(':', 7);
  if (colon == std::string::npos) return false;
  *port = static_cast<int>(std::strtol(url->c_str() + colon + 1, nullptr, 10));
  return *port > 0;
}

const FanoutRow* RowFor(const ServerRun& run, int clients) {
  for (const auto& r : run.rows)
    if (r.clients == clients && r.ok) return &r;
  return nullptr;
}

std::optional<double> PerClient(const ServerRun& run, int clients) {
  const FanoutRow* row = RowFor(run, clients);
  const FanoutRow* idle = RowFor(run, 0);
  if (row == nullptr || idle == nullptr || clients == 0) return std::nullopt;
  return (row->cores - idle->cores) / clients;
}

void PrintCells(const ServerRun& run, int clients) {
  const FanoutRow* row = RowFor(run, clients);
  if (row == nullptr) {
    std::printf(" | %9s %12s %10s %7s", "-", "-", "-", "-");
    return;
  }
  const auto per = PerClient(run, clients);
  char perText[32] = "-";
  if (per) std::snprintf(perText, sizeof perText, "%.5f", *per);
  std::printf(" | %9.4f %12s %10.1f %7d", row->cores, perText, row->packetsPerClient, row->silent);
}

void PrintFanout(const ServerRun& ours, const ServerRun& gst, const Options& o) {
  std::printf(
      "\nRTSP fan-out over UDP on loopback: one H.264 1920x1088 25 fps 4000 kbit/s camera, %d s warm-up, "
      "%d s window\n",
      o.warmupSeconds, o.measureSeconds);
  std::printf(
      "CPU = server process utime+stime per second (cores); per client = (CPU(N) - CPU(0)) / N; "
      "pkt/s = RTP packets per second per client; silent = clients without a packet;\n"
      "CPU/packet = CPU/client / pkt/s\n\n");
  std::printf("%7s | %-43s | %-43s | %s\n", "", "ours (orbelle)", "GStreamer RTSP server relay",
              "ours/GStreamer");
  std::printf("%7s | %9s %12s %10s %7s | %9s %12s %10s %7s | %9s %12s %12s\n", "clients", "CPU", "CPU/client",
              "pkt/s", "silent", "CPU", "CPU/client", "pkt/s", "silent", "CPU", "CPU/client", "CPU/packet");
  for (int clients : o.clientCounts) {
    std::printf("%7d", clients);
    PrintCells(ours, clients);
    PrintCells(gst, clients);
    const FanoutRow* a = RowFor(ours, clients);
    const FanoutRow* b = RowFor(gst, clients);
    char cores[32] = "-", per[32] = "-";
    if (a != nullptr && b != nullptr && b->cores > 0)
      std::snprintf(cores, sizeof cores, "%.2f", a->cores / b->cores);
    const auto pa = PerClient(ours, clients), pb = PerClient(gst, clients);
    if (pa && pb && *pb > 0) std::snprintf(per, sizeof per, "%.2f", *pa / *pb);
    // The two packetize differently, so the cost of one packet delivered is compared too.
    char perPacket[32] = "-";
    if (pa && pb && *pb > 0 && a->packetsPerClient > 0 && b->packetsPerClient > 0)
      std::snprintf(perPacket, sizeof perPacket, "%.2f",
                    (*pa / a->packetsPerClient) / (*pb / b->packetsPerClient));
    std::printf(" | %9s %12s %12s\n", cores, per, perPacket);
  }
  for (const ServerRun* run : {&ours, &gst}) {
    if (!run->error.empty()) std::printf("%s: %s\n", run->name.c_str(), run->error.c_str());
    for (const auto& r : run->rows) {
      if (!r.ok) std::printf("%s, %d clients: %s\n", run->name.c_str(), r.clients, r.error.c_str());
      if (r.otherPackets > 0)
        std::printf("%s, %d clients: %llu packets on the RTP ports were not H.264 RTP\n", run->name.c_str(),
                    r.clients, static_cast<unsigned long long>(r.otherPackets));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Our gateway's send latency, in this process

void IgnoreManagerEvent(MP_ENG_EVENT, int, void*, void*) {}

struct LatencyRow {
  int clients = 0;
  size_t frames = 0;
  double medianUs = 0, p99Us = 0, maxUs = 0, packetsPerFrame = 0;
  std::string error;
};

std::vector<LatencyRow> MeasureLatency(int simPort, const Options& o) {
  std::vector<LatencyRow> rows;
  orbelle::GatewayConfig config;  // ports 0: free ones
  config.videoPayload = kVideoPayload;
  config.audioPayload = 0;
  config.qorIp = "127.0.0.1";
  config.qorPort = static_cast<uint16_t>(simPort);
  config.qorUser = kUser;
  config.qorPassword = kPassword;
  _CAM_SERVER_INFO record{};
  orbelle::RtspGateway gateway(config, &record);
  if (gateway.Setup() != orbelle::RtspGateway::SetupResult::kOk) {
    rows.push_back({0, 0, 0, 0, 0, 0, "gateway set-up failed"});
    return rows;
  }
  std::mutex mu;
  bool collecting = false;
  std::vector<uint64_t> samples;
  uint64_t packets = 0;
  gateway.SetFrameSentObserver([&](uint64_t ns, size_t sent) {
    std::lock_guard<std::mutex> lock(mu);
    if (!collecting) return;
    samples.push_back(ns);
    packets += sent;
  });
  if (gateway.StartOwnLink(IgnoreManagerEvent, nullptr, kCamera) != 0) {
    rows.push_back({0, 0, 0, 0, 0, 0, "the gateway could not start camera 1 over its own link"});
    gateway.Shutdown();
    return rows;
  }
  const int port = gateway.RtspPort();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/1";
  for (int count : {10, 50, 200}) {
    if (gStop) break;
    std::fprintf(stderr, "  latency: %d clients...\n", count);
    LatencyRow row;
    row.clients = count;
    std::vector<std::unique_ptr<RtspClient>> clients;
    if (!ConnectClients(port, url, count, &clients, &row.error)) {
      rows.push_back(row);
      continue;
    }
    Drain drain(clients);
    drain.Until(Clock::now() + std::chrono::seconds(1));
    {
      std::lock_guard<std::mutex> lock(mu);
      samples.clear();
      packets = 0;
      collecting = true;
    }
    // At 25 fps 500 frames take 20 s; the bound leaves room for a slow start.
    const size_t want = o.latencyFrames;
    drain.Until(Clock::now() + std::chrono::seconds(static_cast<long>(want / 25 * 2 + 10)), [&] {
      std::lock_guard<std::mutex> lock(mu);
      return samples.size() >= want;
    });
    std::vector<uint64_t> got;
    {
      std::lock_guard<std::mutex> lock(mu);
      collecting = false;
      got.swap(samples);
      row.packetsPerFrame = got.empty() ? 0 : static_cast<double>(packets) / static_cast<double>(got.size());
    }
    clients.clear();
    row.frames = got.size();
    if (got.size() < want) row.error = "only " + std::to_string(got.size()) + " frames";
    if (!got.empty()) {
      std::sort(got.begin(), got.end());
      const size_t p99 = (got.size() * 99 + 99) / 100 - 1;
      row.medianUs = static_cast<double>(got[got.size() / 2]) / 1e3;
      row.p99Us = static_cast<double>(got[std::min(p99, got.size() - 1)]) / 1e3;
      row.maxUs = static_cast<double>(got.back()) / 1e3;
    }
    rows.push_back(row);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  gateway.Shutdown();
  return rows;
}

void PrintLatency(const std::vector<LatencyRow>& rows) {
  std::printf(
      "\nOur gateway's send latency (frame release to its last RTP packet sent), in process, UDP clients\n");
  std::printf("%7s %7s %12s %12s %12s %13s\n", "clients", "frames", "median us", "p99 us", "max us",
              "packets/frame");
  for (const auto& r : rows) {
    if (r.frames > 0)
      std::printf("%7d %7zu %12.1f %12.1f %12.1f %13.1f\n", r.clients, r.frames, r.medianUs, r.p99Us, r.maxUs,
                  r.packetsPerFrame);
    if (!r.error.empty()) std::printf("%7d %s\n", r.clients, r.error.c_str());
  }
}

// ---------------------------------------------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--clients") {
      o->clientCounts.clear();
      std::istringstream in(v);
      std::string item;
      while (std::getline(in, item, ',')) {
        const int n = std::atoi(item.c_str());
        if (n < 0 || n > 1000) return false;
        o->clientCounts.push_back(n);
      }
      if (std::find(o->clientCounts.begin(), o->clientCounts.end(), 0) == o->clientCounts.end())
        o->clientCounts.insert(o->clientCounts.begin(), 0);  // the baseline of CPU per client
    } else if (a == "--warmup") {
      o->warmupSeconds = std::clamp(std::atoi(v.c_str()), 0, 60);
    } else if (a == "--measure") {
      o->measureSeconds = std::clamp(std::atoi(v.c_str()), 1, 120);
    } else if (a == "--frames") {
      o->latencyFrames = static_cast<size_t>(std::clamp(std::atoi(v.c_str()), 1, 5000));
    } else if (a == "--only") {
      o->ours = v == "ours";
      o->gst = v == "gst";
      o->latency = v == "latency";
      if (!o->ours && !o->gst && !o->latency) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  if (const auto eol = text.find('\n'); eol != std::string::npos) text.resize(eol);
  return text;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/rtsp_fanout_bench.XXXXXX";
    if (mkdtemp(pattern) != nullptr) fPath = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: %s [--clients 0,10,50,200] [--warmup S] [--measure S] [--frames N] "
                 "[--only ours|gst|latency]\n",
                 argv[0]);
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  TempDir dir;
  if (dir.Path().empty()) {
    std::fprintf(stderr, "mkdtemp failed\n");
    return 1;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::fflush(stdout);

  const std::string simConfig = dir.Path() + "/sim.json";
  std::ofstream(simConfig) << SimulatorConfig();
  ChildProcess sim("qor-server");
  std::string line, error;
  if (!sim.Start({ExeFrom("QOR_SERVER", QOR_SERVER_EXE), "--config", simConfig, "--bind", "127.0.0.1",
                  "--control-port", "0", "--info-port", "0", "--admin-port", "0"},
                 {}, dir.Path() + "/sim", "control ", &line, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto at = line.find("control ");
  const int simPort = static_cast<int>(std::strtol(line.c_str() + at + 8, nullptr, 10));
  if (simPort <= 0) {
    std::fprintf(stderr, "qor-server reported no control port: %s\n", line.c_str());
    return 1;
  }
  const std::string simAddress = "127.0.0.1:" + std::to_string(simPort);

  ServerRun ours{"ours", {}, ""}, gst{"GStreamer", {}, ""};
  const char* orbelleExe = ExeFrom("ORBELLE", ORBELLE_EXE);
  if (o.ours && *orbelleExe == '\0') ours.error = "no orbelle program (build it, or set $ORBELLE)";
  if (o.ours && *orbelleExe != '\0' && !gStop) {
    const std::string xml = dir.Path() + "/rtspgw.xml";
    std::ofstream(xml) << GatewayXml(FreePort(SOCK_STREAM), FreePort(SOCK_DGRAM), simPort);
    ChildProcess server("orbelle");
    std::string url;
    int port = 0;
    // The serial bridge that comes with the program stays on loopback and free ports.
    const std::string bridgeOut = "127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    if (!server.Start({orbelleExe, "--headless", "--config", xml, "--serve", std::to_string(kCamera),
                       "--bridge-udp-port", "0", "--bridge-tcp-port", "0", "--bridge-destination", bridgeOut},
                      {}, dir.Path() + "/orbelle", "RTSP URL: ", &line, &error)) {
      ours.error = error;
    } else if (!ParseUrl(line, &url, &port)) {
      ours.error = "cannot read the URL in \"" + line + "\"";
    } else {
      ours = RunFanout("ours", server, port, url, o);
    }
  }
  const char* harnessExe = ExeFrom("GST_RELAY_HARNESS", GST_RELAY_HARNESS_EXE);
  if (o.gst && *harnessExe == '\0') gst.error = "no GStreamer relay harness (set $GST_RELAY_HARNESS)";
  if (o.gst && *harnessExe != '\0' && !gStop) {
    ChildProcess server("gst_rtsp_relay_harness");
    std::string url;
    int port = 0;
    if (!server.Start({harnessExe, "--server", simAddress, "--user", kUser, "--serve",
                       std::to_string(kCamera), "--port", std::to_string(FreePort(SOCK_STREAM))},
                      {{"QOR_PASSWORD", kPassword}}, dir.Path() + "/gst", "RTSP URL: ", &line, &error)) {
      gst.error = error;
    } else if (!ParseUrl(line, &url, &port)) {
      gst.error = "cannot read the URL in \"" + line + "\"";
    } else {
      gst = RunFanout("GStreamer", server, port, url, o);
    }
  }
  if (gStop) {
    std::fprintf(stderr, "stopped\n");
    return 1;
  }
  if (o.ours || o.gst) PrintFanout(ours, gst, o);
  bool failed = false;
  for (const ServerRun* run : {&ours, &gst}) {
    failed = failed || !run->error.empty();
    for (const auto& r : run->rows) failed = failed || !r.ok;
  }
  std::fflush(stdout);

  if (o.latency && !gStop) {
    // The gateway's console diagnostics go to a log, not into the table.
    const int table = dup(STDOUT_FILENO);
    const int log = open((dir.Path() + "/gateway.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) dup2(log, STDOUT_FILENO);
    const auto rows = MeasureLatency(simPort, o);
    for (const auto& r : rows) failed = failed || !r.error.empty();
    std::fflush(stdout);
    if (table >= 0) dup2(table, STDOUT_FILENO);
    for (int fd : {table, log})
      if (fd >= 0) close(fd);
    PrintLatency(rows);
  }
  std::printf("\nload average after: %s\n", LoadAverage().c_str());
  sim.Stop();
  return gStop || failed ? 1 : 0;
}
