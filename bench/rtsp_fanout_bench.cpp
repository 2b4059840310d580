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
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "testsupport/orbelle_process.h"
#include "testsupport/process_stats.h"
#include "testsupport/qor_server_process.h"
#include "testsupport/rtsp_client.h"

#ifndef QOR_SERVER_EXE
// Measures what RTSP clients cost two servers, then how long our gateway takes to send a frame.
// main starts a simulated camera, runs each server in turn as a child, and passes its announced
// URL to RunFanout, which calls MeasureFanout once per client count. There FanoutClient objects
// set up sessions and a Drain empties their sockets on the calling thread. PrintFanout sets the
// rows of both servers against their zero-client baselines. MeasureLatency comes last, with a
// gateway in this process, so the camera has to keep running until then. gStop ends the loops
// early.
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
// DrainSocket counts just packets with this payload type as video, and MeasureLatency configures
// its gateway with the same number. A server sending another type would appear silent, with its
// packets in otherPackets.
constexpr int kVideoPayload = 97;
// How long a child may take to print its ready line before its run is given up.
constexpr auto kReadyTimeout = std::chrono::seconds(20);

// The signal handler does nothing but set this flag. The loops poll it and return normally, so
// destructors still run on Ctrl-C.
std::atomic<bool> gStop{false};
void OnStopSignal(int) {
  gStop = true;
}

// ---------------------------------------------------------------------------------------------
// Child processes

// A server child whose standard output and error go to logBase.out and .err (the servers print per
// request; a pipe no one reads would stall them), ready once a line of its output holds marker.
bool StartServer(testsupport::ChildProcess& child, const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env, const std::string& logBase,
                 const std::string& marker, std::string* readyLine, std::string* error) {
  testsupport::ChildOptions options;
  options.argv = argv;
  options.env = env;
  options.outputPath = logBase + ".out";
  options.errorPath = logBase + ".err";
  // WaitForLine runs only if Start succeeded, so error holds the reason of whichever step failed.
  return child.Start(options, error) && child.WaitForLine(marker, kReadyTimeout, readyLine, error);
}

// One camera, a pre-encoded 1080p25 H.264 loop at 4 Mbit/s, no audio.
std::string SimulatorConfig() {
  std::ostringstream j;
  // User, password and camera id come from the constants above, which the gateway settings and the
  // relay's arguments use as well, so the logins and camera number agree.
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


// ---------------------------------------------------------------------------------------------
// A client: OPTIONS, DESCRIBE, SETUP of the first track over UDP, PLAY; then its two sockets are
// drained. TEARDOWN when it goes.

struct FanoutClient {
  // The destructor body runs before the members are destroyed, so TEARDOWN goes out while the RTSP
  // connection and the UDP ports still exist.
  ~FanoutClient() { rtsp.SendTeardown(); }
  bool Play(int port, const std::string& url, std::string* error) {
    // The port pair has to be open before SETUP, because ports.Transport() passes it to the
    // server.
    if (!ports.Open()) {
      *error = "no adjacent UDP port pair";
      return false;
    }
    if (!rtsp.Connect(static_cast<uint16_t>(port))) {
      *error = "connect to RTSP port " + std::to_string(port) + ": " + std::strerror(errno);
      return false;
    }
    return rtsp.Play(url, ports.Transport(), error);
  }
  int RtpFd() const { return ports.RtpFd(); }
  int RtcpFd() const { return ports.RtcpFd(); }

  testsupport::RtspClient rtsp;
  testsupport::UdpPortPair ports;
  uint64_t rtpPackets = 0;    // version 2, our payload type
  uint64_t otherPackets = 0;  // anything else on the RTP port
};

// Connects count clients to url; false (with the reason) when any one fails.
bool ConnectClients(int port, const std::string& url, int count,
                    std::vector<std::unique_ptr<FanoutClient>>* clients, std::string* error) {
  // Clients connect one after another, and those already playing aren't drained meanwhile; callers
  // let a Drain run for a while before they start counting.
  clients->clear();
  for (int i = 0; i < count && !gStop; ++i) {
    auto client = std::make_unique<FanoutClient>();
    std::string why;
    if (!client->Play(port, url, &why)) {
      *error = "client " + std::to_string(i + 1) + ": " + why;
      return false;
    }
    clients->push_back(std::move(client));
  }
  // A stop during connecting also counts as failure, but leaves error as it was.
  return !gStop;
}

// Drains every client's RTP and RTCP socket until the deadline (or until done() says so).
class Drain {
 public:
  // Registers two sockets per client and tags each with index * 2, plus 1 for RTCP: client 3's
  // RTCP socket is 7, and 7 / 2 = 3 with the low bit set. The tags index the caller's vector, held
  // by reference, so it must not change while Until is still to be called.
  explicit Drain(std::vector<std::unique_ptr<FanoutClient>>& clients) : fClients(clients) {
    fEpoll = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
      for (int rtcp = 0; rtcp < 2; ++rtcp) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i * 2 + static_cast<uint64_t>(rtcp);
        epoll_ctl(fEpoll, EPOLL_CTL_ADD, rtcp ? clients[i]->RtcpFd() : clients[i]->RtpFd(), &ev);
      }
    }
    // Ties each message slot to its own buffer once, so recvmmsg can reuse the same headers on
    // every call. No address buffer is set, as the sender doesn't matter.
    for (size_t i = 0; i < kBatch; ++i) {
      fIov[i] = {fBuffers[i], kPacketBytes};
      fMessages[i] = {};
      fMessages[i].msg_hdr.msg_iov = &fIov[i];
      fMessages[i].msg_hdr.msg_iovlen = 1;
    }
  }
  // Closes the epoll descriptor alone; the sockets belong to the clients.
  ~Drain() { close(fEpoll); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Returns on a stop, when done() is true, or at the deadline. done() is called once per pass,
  // before each wait, so it should be cheap.
  template <typename Done>
  void Until(Clock::time_point deadline, Done done) {
    epoll_event events[64];
    while (!gStop && !done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is cut to whole milliseconds, so the loop may end up to 1 ms early.
      // Callers that need the real duration read the clock themselves.
      if (left <= 0) break;
      // The wait is capped at 100 ms so that gStop and done() are looked at even when no packets
      // arrive. An interrupted wait returns -1, which skips the loop below and checks gStop again.
      const int n = epoll_wait(fEpoll, events, 64, static_cast<int>(std::min<long long>(left, 100)));
      for (int e = 0; e < n; ++e) {
        FanoutClient& client = *fClients[events[e].data.u64 / 2];
        const bool rtcp = (events[e].data.u64 & 1) != 0;
        // RTCP is read to keep its socket from filling up, but passes no client and so isn't
        // counted.
        DrainSocket(rtcp ? client.RtcpFd() : client.RtpFd(), rtcp ? nullptr : &client);
      }
    }
  }
  void Until(Clock::time_point deadline) {
    Until(deadline, [] { return false; });
  }

 private:
  static constexpr size_t kBatch = 32;
  // Larger than a packet of the usual 1500-byte Ethernet MTU; a longer datagram is cut to this
  // size.
  static constexpr size_t kPacketBytes = 2048;

  void DrainSocket(int fd, FanoutClient* counted) {
    for (;;) {
      // MSG_DONTWAIT makes an empty socket return an error at once, so one client can't hold up
      // the others.
      const int got = recvmmsg(fd, fMessages, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) return;
      if (counted != nullptr) {
        for (int i = 0; i < got; ++i) {
          const size_t len = std::min<size_t>(fMessages[i].msg_len, kPacketBytes);
          const uint8_t* p = fBuffers[i];
          // An RTP header takes at least 12 bytes. The top two bits of the first byte are the
          // version, and the mask strips the marker bit from the second: 0xE1 & 0x7F is 97, the
          // same payload type as 0x61.
          if (len >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7F) == kVideoPayload)
            ++counted->rtpPackets;
          else
            ++counted->otherPackets;
        }
      }
      // A part-filled batch means the socket was empty, which saves one more system call. After a
      // full batch of 32 there may be more, so the loop goes on.
      if (static_cast<size_t>(got) < kBatch) return;
    }
  }

  std::vector<std::unique_ptr<FanoutClient>>& fClients;
  int fEpoll = -1;
  // 32 x 2048 bytes, 64 KiB held inside the object, so a local Drain puts them on the stack.
  uint8_t fBuffers[kBatch][kPacketBytes];
  iovec fIov[kBatch];
  mmsghdr fMessages[kBatch];
};

// ---------------------------------------------------------------------------------------------
// The two servers under N clients

struct Options {
  // The 0 is the baseline that PerClient subtracts.
  std::vector<int> clientCounts{0, 10, 50, 200};
  int warmupSeconds = 2;
  int measureSeconds = 10;
  size_t latencyFrames = 500;
  bool ours = true, gst = true, latency = true;
};

// ok becomes true only at the end of a complete measurement. Until then the figures mean nothing,
// and RowFor passes over such rows.
struct FanoutRow {
  int clients = 0;
  bool ok = false;
  double cores = 0;             // server CPU seconds per second
  double packetsPerClient = 0;  // RTP packets per second, mean over clients
  int silent = 0;               // clients that received no RTP packet in the window
  uint64_t otherPackets = 0;
  std::string error;
};

// The server's CPU time (utime + stime of every thread), in seconds.
double CpuSeconds(const testsupport::ChildProcess& server) {
  return testsupport::ProcessCpuSeconds(server.Pid());
}

// Connects count clients, drains through the warm-up, then takes differences of packet counters
// and CPU time across the window. Any early return leaves ok false, with the reason in error
// except when connecting was stopped.
FanoutRow MeasureFanout(testsupport::ChildProcess& server, const std::string& name, int port, const std::string& url,
                        int count, const Options& o) {
  FanoutRow row;
  row.clients = count;
  std::vector<std::unique_ptr<FanoutClient>> clients;
  if (!ConnectClients(port, url, count, &clients, &row.error)) return row;
  Drain drain(clients);
  drain.Until(Clock::now() + std::chrono::seconds(o.warmupSeconds));
  std::vector<uint64_t> before;
  // Taken after the warm-up, so the backlog that built up while clients were connecting stays out
  // of the window.
  for (const auto& c : clients) before.push_back(c->rtpPackets);
  const double cpu0 = CpuSeconds(server);
  const auto t0 = Clock::now();
  drain.Until(t0 + std::chrono::seconds(o.measureSeconds));
  const double cpu1 = CpuSeconds(server);
  // The real elapsed time is the divisor, not the requested seconds, since the drain can end
  // slightly early or late.
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (gStop) {
    row.error = "stopped";
    return row;
  }
  // Checked before any figure is used, because CPU time can't be read properly from a server that
  // has ended.
  if (!server.Running()) {
    row.error = name + " ended during the run (status " + std::to_string(server.ExitStatus()) + "):\n" + server.Tail();
    return row;
  }
  uint64_t packets = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    const uint64_t got = clients[i]->rtpPackets - before[i];
    packets += got;
    if (got == 0) ++row.silent;
    // Covers the client's whole life, warm-up included, unlike the RTP count, which is the
    // window's difference.
    row.otherPackets += clients[i]->otherPackets;
  }
  // 2.5 CPU seconds in a 10-second window give 0.25 cores. A server with several busy threads can
  // exceed 1.
  row.cores = (cpu1 - cpu0) / seconds;
  // The baseline run has no clients, so it reports 0 and avoids dividing by zero.
  row.packetsPerClient = count > 0 ? static_cast<double>(packets) / seconds / count : 0;
  row.ok = true;
  // The clients go before the pause, which gives the server half a second to deal with the
  // departures before the next count begins. The drain still refers to this vector and must not be
  // used after this.
  clients.clear();  // TEARDOWN and close
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return row;
}

struct ServerRun {
  std::string name;
  std::vector<FanoutRow> rows;
  std::string error;
};

// A failed count is recorded and the next one still runs; just a stop breaks off the series. Every
// count uses the same server process, so its CPU is always taken as a difference.
ServerRun RunFanout(const std::string& name, testsupport::ChildProcess& server, int port, const std::string& url,
                    const Options& o) {
  ServerRun run;
  run.name = name;
  for (int count : o.clientCounts) {
    if (gStop) break;
    std::fprintf(stderr, "  %s: %d clients...\n", name.c_str(), count);
    run.rows.push_back(MeasureFanout(server, name, port, url, count, o));
    if (!run.rows.back().ok) {
      std::fprintf(stderr, "  %s, %d clients: %s\n", name.c_str(), count, run.rows.back().error.c_str());
    }
  }
  return run;
}


// Gives the first successful row for this count, so a count listed twice shows its first result
// each time. The pointer leads into run.rows and is valid until that vector changes.
const FanoutRow* RowFor(const ServerRun& run, int clients) {
  for (const auto& r : run.rows)
    if (r.clients == clients && r.ok) return &r;
  return nullptr;
}

// Extra cores per client over the idle server: 0.52 cores with 50 clients and 0.02 with none give
// 0.01. There is no value for 0 clients or when either row failed. Noise can make the result
// negative.
std::optional<double> PerClient(const ServerRun& run, int clients) {
  const FanoutRow* row = RowFor(run, clients);
  const FanoutRow* idle = RowFor(run, 0);
  if (row == nullptr || idle == nullptr || clients == 0) return std::nullopt;
  return (row->cores - idle->cores) / clients;
}

void PrintCells(const ServerRun& run, int clients) {
  const FanoutRow* row = RowFor(run, clients);
  // Keeps the column widths, so a failed or skipped run still lines up under the headings.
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
    // Ratios stay "-" unless the divisor is above zero, which covers missing rows and baselines
    // that came out higher than the loaded run.
    if (a != nullptr && b != nullptr && b->cores > 0)
      std::snprintf(cores, sizeof cores, "%.2f", a->cores / b->cores);
    const auto pa = PerClient(ours, clients), pb = PerClient(gst, clients);
    if (pa && pb && *pb > 0) std::snprintf(per, sizeof per, "%.2f", *pa / *pb);
    // The two packetize differently, so the cost of one packet delivered is compared too.
    char perPacket[32] = "-";
    // a and b are safe to dereference here because PerClient has a value only when that run's row
    // exists. If ours costs 1.2 times as much per client but sends twice the packets, the cost per
    // packet is 0.6.
    if (pa && pb && *pb > 0 && a->packetsPerClient > 0 && b->packetsPerClient > 0)
      std::snprintf(perPacket, sizeof perPacket, "%.2f",
                    (*pa / a->packetsPerClient) / (*pb / b->packetsPerClient));
    std::printf(" | %9s %12s %12s\n", cores, per, perPacket);
  }
  // Failures follow the table, where a bare "-" couldn't explain itself.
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

// frames and error can both be set: a run that collected too few frames still reports the figures
// it has.
struct LatencyRow {
  int clients = 0;
  size_t frames = 0;
  double medianUs = 0, p99Us = 0, maxUs = 0, packetsPerFrame = 0;
  std::string error;
};

// Starts one gateway on the simulator's camera and keeps it for all client counts. An observer
// collects a duration and packet count per frame, but only while collecting is true.
std::vector<LatencyRow> MeasureLatency(int simPort, const Options& o) {
  std::vector<LatencyRow> rows;
  orbelle::GatewayConfig config;  // ports 0: free ones
  config.videoPayload = kVideoPayload;
  config.audioPayload = 0;
  config.qorIp = "127.0.0.1";
  config.qorPort = static_cast<uint16_t>(simPort);
  config.qorUser = kUser;
  config.qorPassword = kPassword;
  // Declared before the gateway that takes its address, so it is destroyed after it.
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
  // The observer refers to locals declared after the gateway, which are destroyed before it, so
  // every return from here on calls Shutdown first. mu guards samples, packets and collecting
  // between the observer and this function.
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
  // The configuration left the ports at 0, so the chosen one has to be asked for.
  const int port = gateway.RtspPort();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/1";
  // These counts are fixed; --clients affects the fan-out runs alone.
  for (int count : {10, 50, 200}) {
    if (gStop) break;
    std::fprintf(stderr, "  latency: %d clients...\n", count);
    LatencyRow row;
    row.clients = count;
    std::vector<std::unique_ptr<FanoutClient>> clients;
    if (!ConnectClients(port, url, count, &clients, &row.error)) {
      rows.push_back(row);
      continue;
    }
    Drain drain(clients);
    // One second to work off the connection backlog; collecting is still false, so these frames
    // leave no samples.
    drain.Until(Clock::now() + std::chrono::seconds(1));
    {
      // Clearing and switching on under one lock keeps a frame from landing between the two steps.
      std::lock_guard<std::mutex> lock(mu);
      samples.clear();
      packets = 0;
      collecting = true;
    }
    // At 25 fps 500 frames take 20 s; the bound leaves room for a slow start.
    const size_t want = o.latencyFrames;
    // For 500 frames the limit is 500 / 25 * 2 + 10 = 50 seconds. The predicate locks mu because
    // samples may grow while it reads the size.
    drain.Until(Clock::now() + std::chrono::seconds(static_cast<long>(want / 25 * 2 + 10)), [&] {
      std::lock_guard<std::mutex> lock(mu);
      return samples.size() >= want;
    });
    std::vector<uint64_t> got;
    {
      std::lock_guard<std::mutex> lock(mu);
      collecting = false;
      // Takes the samples in the same locked step that ends collecting, so packets and got.size()
      // cover the same frames. There may be a few more than want.
      got.swap(samples);
      row.packetsPerFrame = got.empty() ? 0 : static_cast<double>(packets) / static_cast<double>(got.size());
    }
    clients.clear();
    row.frames = got.size();
    // Too few frames is an error that makes the program exit with 1, though the percentiles are
    // still computed from what came.
    if (got.size() < want) row.error = "only " + std::to_string(got.size()) + " frames";
    if (!got.empty()) {
      std::sort(got.begin(), got.end());
      // Nearest rank, rounded up, as a zero-based index: 500 samples give (49500 + 99) / 100 - 1 =
      // 494, leaving five above it. With 10 samples it is 9, the maximum.
      const size_t p99 = (got.size() * 99 + 99) / 100 - 1;
      // An even count takes the upper of the two middle samples, index 250 of 500. Dividing by 1e3
      // turns nanoseconds into microseconds.
      row.medianUs = static_cast<double>(got[got.size() / 2]) / 1e3;
      row.p99Us = static_cast<double>(got[std::min(p99, got.size() - 1)]) / 1e3;
      row.maxUs = static_cast<double>(got.back()) / 1e3;
    }
    rows.push_back(row);
    // A short pause between the departure of these clients and the next, larger group.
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
    // Every option takes a value, so one that stands last without a value is rejected.
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--clients") {
      o->clientCounts.clear();
      std::istringstream in(v);
      std::string item;
      while (std::getline(in, item, ',')) {
        // atoi gives 0 for text that isn't a number, so an empty item such as the one in "10,,50"
        // becomes a run with no clients.
        const int n = std::atoi(item.c_str());
        if (n < 0 || n > 1000) return false;
        o->clientCounts.push_back(n);
      }
      // "10,50" becomes 0, 10, 50; a list that already has a 0 keeps its own order.
      if (std::find(o->clientCounts.begin(), o->clientCounts.end(), 0) == o->clientCounts.end())
        o->clientCounts.insert(o->clientCounts.begin(), 0);  // the baseline of CPU per client
    } else if (a == "--warmup") {
      // Out-of-range values are clamped, not rejected: 500 becomes 60 here. The window and the
      // frame count below have a minimum of 1, as they must not be empty.
      o->warmupSeconds = std::clamp(std::atoi(v.c_str()), 0, 60);
    } else if (a == "--measure") {
      o->measureSeconds = std::clamp(std::atoi(v.c_str()), 1, 120);
    } else if (a == "--frames") {
      o->latencyFrames = static_cast<size_t>(std::clamp(std::atoi(v.c_str()), 1, 5000));
    } else if (a == "--only") {
      // Sets all three flags from one word, so at most one stays on; an unknown word turns all of
      // them off and is rejected.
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
  std::string text = testsupport::ReadFile("/proc/loadavg");
  if (const auto eol = text.find('\n'); eol != std::string::npos) text.resize(eol);
  return text;
}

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
  // sa_flags stays 0, without SA_RESTART, so a signal can interrupt a blocking call and let its
  // caller reach a check of gStop.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Writing to a connection the server has closed then fails with EPIPE and doesn't end this
  // process, as when TEARDOWN goes to a server that has died.
  signal(SIGPIPE, SIG_IGN);

  // Declared before all the children, so it is destroyed after them; their logs and the gateway's
  // XML are written here.
  testsupport::TempDir dir("rtsp_fanout_bench");
  if (dir.Path().empty()) {
    std::fprintf(stderr, "mkdtemp failed\n");
    return 1;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::fflush(stdout);

  testsupport::QorServerProcess sim(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  std::string line, error;
  if (!sim.Start(SimulatorConfig(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const int simPort = sim.controlPort;
  const std::string simAddress = "127.0.0.1:" + std::to_string(simPort);

  ServerRun ours{"ours", {}, ""}, gst{"GStreamer", {}, ""};
  const std::string orbelleExe = testsupport::ProgramFrom("ORBELLE", ORBELLE_EXE);
  // A missing program goes into error, which PrintFanout prints and which makes the exit status 1;
  // the other parts still run.
  if (o.ours && orbelleExe.empty()) ours.error = "no orbelle program (build it, or set $ORBELLE)";
  if (o.ours && !orbelleExe.empty() && !gStop) {
    const std::string xml = dir.Path() + "/rtspgw.xml";
    testsupport::GatewaySettings settings;
    settings.serverPort = static_cast<uint16_t>(simPort);
    settings.user = kUser;
    settings.password = kPassword;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts.
    std::ofstream(xml) << testsupport::GatewayXml(&settings);
    // The child lives only within this block, so our server is gone before the GStreamer relay
    // starts and the two never load the machine together.
    testsupport::ChildProcess server;
    std::string url;
    int port = 0;
    std::vector<std::string> argv = {orbelleExe};
    for (const std::string& a : testsupport::HeadlessArgs(xml, kCamera)) argv.push_back(a);
    // The serial bridge that comes with the program stays on loopback.
    argv.insert(argv.end(), {"--bridge-destination",
                             "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort(SOCK_DGRAM))});
    // The ready line itself carries the URL, so line is parsed next for the address and port that
    // clients use.
    if (!StartServer(server, argv, {}, dir.Path() + "/orbelle", "RTSP URL: ", &line, &error)) {
      ours.error = error;
    } else if (!testsupport::RtspUrlInLine(line, &url, &port)) {
      ours.error = "cannot read the URL in \"" + line + "\"";
    } else {
      ours = RunFanout("ours", server, port, url, o);
    }
  }
  const std::string harnessExe = testsupport::ProgramFrom("GST_RELAY_HARNESS", GST_RELAY_HARNESS_EXE);
  if (o.gst && harnessExe.empty()) gst.error = "no GStreamer relay harness (set $GST_RELAY_HARNESS)";
  if (o.gst && !harnessExe.empty() && !gStop) {
    testsupport::ChildProcess server;
    std::string url;
    int port = 0;
    // The password is passed in the environment, not in the argument list; the port is picked here
    // beforehand and passed as an argument.
    if (!StartServer(server,
                     {harnessExe, "--server", simAddress, "--user", kUser, "--serve", std::to_string(kCamera),
                      "--port", std::to_string(testsupport::FreeLoopbackPort(SOCK_STREAM))},
                     {{"QOR_PASSWORD", kPassword}}, dir.Path() + "/gst", "RTSP URL: ", &line, &error)) {
      gst.error = error;
    } else if (!testsupport::RtspUrlInLine(line, &url, &port)) {
      gst.error = "cannot read the URL in \"" + line + "\"";
    } else {
      gst = RunFanout("GStreamer", server, port, url, o);
    }
  }
  // A stopped run prints no tables, since its rows would be incomplete.
  if (gStop) {
    std::fprintf(stderr, "stopped\n");
    return 1;
  }
  // Both columns are printed even if --only chose one server; the other shows "-".
  if (o.ours || o.gst) PrintFanout(ours, gst, o);
  bool failed = false;
  for (const ServerRun* run : {&ours, &gst}) {
    failed = failed || !run->error.empty();
    for (const auto& r : run->rows) failed = failed || !r.ok;
  }
  // Empties the buffer while stdout is still the real one; otherwise the table text could end up
  // in the gateway's log after the dup2 below.
  std::fflush(stdout);

  if (o.latency && !gStop) {
    // The gateway's console diagnostics go to a log, not into the table.
    const int table = dup(STDOUT_FILENO);
    const int log = open((dir.Path() + "/gateway.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) dup2(log, STDOUT_FILENO);
    const auto rows = MeasureLatency(simPort, o);
    for (const auto& r : rows) failed = failed || !r.error.empty();
    // Pushes out the gateway's buffered text while stdout still leads to the log. It has to come
    // before the restore, or that text would land among the results.
    std::fflush(stdout);
    if (table >= 0) dup2(table, STDOUT_FILENO);
    for (int fd : {table, log})
      if (fd >= 0) close(fd);
    PrintLatency(rows);
  }
  std::printf("\nload average after: %s\n", LoadAverage().c_str());
  // Stopped only now because the in-process gateway, like both servers before it, takes its video
  // from the simulator.
  sim.Stop();
  // The exit status is 1 for a stop or any failed run, and 0 when every requested part succeeded;
  // 2 is kept for wrong usage.
  return gStop || failed ? 1 : 0;
}
