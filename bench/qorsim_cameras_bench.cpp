// How many 1080p30 4 Mbit/s cameras one simulator process sustains: live encoding, and the
// pre-encoded loop that load tests use. Each round runs N camera streams for a while, sending
// every packet to a loopback UDP socket, and counts the frames made against the frames due.
// A round is sustained when at least 98 % of the due frames went out and none were skipped.
// The last stage runs looped cameras through a whole simulator (control port, streams, its UDP
// delivery), so what the simulator adds around the camera threads is measured too.
//   qorsim_cameras_bench [seconds per round (default 8)] [max loop cameras (default 1600)]
//                        [stages: any of live,loop,sim (default all)] [first loop round (default 50)]
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraStream.h"
#include "qorserver/Simulator.h"
#include "testsupport/loopback.h"
#include "testsupport/process_stats.h"

namespace {

using namespace qorsim;

class UdpSink : public PacketSender {
 public:
  explicit UdpSink(int fd, const sockaddr_in& to) : fd_(fd), to_(to) {}
  bool Send(const std::vector<Packet>& packets) override {
    for (const Packet& p : packets) {
      sendto(fd_, p.data(), p.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    }
    return true;
  }

 private:
  int fd_;
  sockaddr_in to_;
};

ChannelConfig Camera1080p(VideoSource source) {
  ChannelConfig ch;
  ch.name = "bench";
  ch.codec = VideoCodec::kH264;
  SetResolutionClass(&ch, 7);
  ch.fps = 30;
  ch.bitrateKbps = 4000;
  ch.keyFrameInterval = 30;
  ch.source = source;
  ch.loopSeconds = 4;
  ch.rsParity = 2;
  ch.xorParity = true;
  return ch;
}

struct Round {
  double framesDue = 0, framesMade = 0, late = 0;
  double cpuSeconds = 0;
  bool Sustained() const { return late == 0 && framesMade >= 0.98 * framesDue; }
};

Round Run(int cameras, VideoSource source, int seconds, LoopLibrary* loops, int fd, const sockaddr_in& sink) {
  UdpSink sender(fd, sink);
  std::vector<std::unique_ptr<CameraStream>> streams;
  const ChannelConfig ch = Camera1080p(source);
  const double cpu0 = testsupport::ThisProcessCpuSeconds();
  for (int i = 0; i < cameras; ++i) {
    streams.push_back(std::make_unique<CameraStream>(ch, MarkerMode::kKeyFrames, loops, &sender,
                                                     "bench camera " + std::to_string(i), ""));
    streams.back()->Start();
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Round r;
  for (auto& s : streams) {
    const CameraStreamStats st = s->Stats();
    r.framesMade += static_cast<double>(st.videoFrames);
    r.late += static_cast<double>(st.lateFrames);
    if (!st.error.empty()) std::fprintf(stderr, "camera error: %s\n", st.error.c_str());
  }
  r.cpuSeconds = testsupport::ThisProcessCpuSeconds() - cpu0;
  streams.clear();
  r.framesDue = static_cast<double>(cameras) * ch.fps * seconds;
  return r;
}

// A blocking control connection to the simulator: just enough to log in and start streams.
class ControlClient {
 public:
  explicit ControlClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in to = testsupport::LoopbackAddress(port);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~ControlClient() { close(fd_); }
  // Sends a line and reads lines until one starts with answerPrefix; false on time-out or close.
  bool Ask(const std::string& line, const std::string& answerPrefix) {
    if (!connected_ || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return false;
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) != std::string::npos) {
        const std::string got = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        if (got.rfind(answerPrefix, 0) == 0) return true;
      }
      pollfd p{fd_, POLLIN, 0};
      char chunk[4096];
      if (poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  const int fd_;
  bool connected_ = false;
  std::string buf_;
};

// N looped cameras (ids 1..N, channel 0) streamed by a simulator to one UDP port. Frames are
// counted from the moment every stream runs, so the sequential start-up is not charged.
Round RunThroughSimulator(int cameras, int seconds, uint16_t sinkPort) {
  SimConfig cfg;
  cfg.users = {{"bench", "bench"}};
  cfg.groups = {{1, "bench", "", 0}};
  cfg.keepAliveTimeoutMs = 3600 * 1000;  // the sink sends no keep-alives
  for (int i = 1; i <= cameras; ++i) {
    CameraConfig cam;
    cam.id = i;
    cam.groupId = 1;
    cam.name = "bench " + std::to_string(i);
    ChannelConfig ch = Camera1080p(VideoSource::kLoop);
    ch.id = 0;
    cam.channels = {ch};
    cfg.cameras.push_back(cam);
  }
  Round r;
  Simulator sim(cfg);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return r;
  }
  ControlClient ctl(sim.ControlPort());
  bool ok = ctl.Ask("USER 1, bench\r\n", "331 ") && ctl.Ask("PASS 2, bench\r\n", "230 ");
  for (int i = 1; ok && i <= cameras; ++i) {
    const std::string word = std::to_string(ChannelWord(i, 0));
    ok = ctl.Ask("CHANNEL 3, " + word + " port " + std::to_string(sinkPort) + "\r\n", "200 ") &&
         ctl.Ask("START 4, " + word + "\r\n", "200 ");
  }
  if (!ok) {
    std::fprintf(stderr, "simulator: the streams could not be started\n");
    return r;
  }
  auto totals = [&sim](double* made, double* late) {
    *made = *late = 0;
    for (const StreamInfo& s : sim.Streams()) {
      *made += static_cast<double>(s.videoFrames);
      *late += static_cast<double>(s.lateFrames);
    }
  };
  // The first stream encodes the shared loop; the others wait for it. Count from when all send.
  const auto loading = std::chrono::steady_clock::now();
  for (bool all = false; !all && std::chrono::steady_clock::now() - loading < std::chrono::minutes(3);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    all = true;
    for (const StreamInfo& s : sim.Streams()) all = all && s.videoFrames > 0;
  }
  double made0 = 0, late0 = 0, made1 = 0, late1 = 0;
  const double cpu0 = testsupport::ThisProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  totals(&made0, &late0);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  totals(&made1, &late1);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpuSeconds = testsupport::ThisProcessCpuSeconds() - cpu0;
  r.framesMade = made1 - made0;
  r.late = late1 - late0;
  r.framesDue = cameras * 30.0 * elapsed;
  return r;
}

void Report(const char* mode, int cameras, const Round& r, int seconds) {
  std::printf("%-8s %5d cameras: %6.1f %% of due frames, %6.0f skipped, %5.2f CPU cores, %s\n", mode, cameras,
              100.0 * r.framesMade / r.framesDue, r.late, r.cpuSeconds / seconds,
              r.Sustained() ? "sustained" : "NOT sustained");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 8;
  const int maxLoop = argc > 2 ? std::atoi(argv[2]) : 1600;
  const std::string stages = argc > 3 ? argv[3] : "live,loop,sim";
  const int firstLoop = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50;
  auto runs = [&stages](const char* stage) { return stages.find(stage) != std::string::npos; };
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int sinkFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sink = testsupport::LoopbackAddress(0);
  bind(sinkFd, reinterpret_cast<sockaddr*>(&sink), sizeof(sink));
  socklen_t len = sizeof(sink);
  getsockname(sinkFd, reinterpret_cast<sockaddr*>(&sink), &len);
  // Nobody reads the sink: the kernel drops what overflows its buffer, as a slow client would.
  std::printf("1080p30 H.264 at 4 Mbit/s, %d s per round, %u hardware threads\n", seconds,
              std::thread::hardware_concurrency());

  LoopLibrary loops;
  int bestLive = 0;
  for (int n = 1; runs("live") && n <= 16; ++n) {
    const Round r = Run(n, VideoSource::kEncoder, seconds, &loops, fd, sink);
    Report("encoder", n, r, seconds);
    if (!r.Sustained()) break;
    bestLive = n;
  }
  std::string error;
  if (runs("loop") && !loops.Get(Camera1080p(VideoSource::kLoop), &error)) {
    std::fprintf(stderr, "loop: %s\n", error.c_str());
    return 1;
  }
  int bestLoop = 0;
  for (int n = firstLoop; runs("loop") && n <= maxLoop; n *= 2) {
    const Round r = Run(n, VideoSource::kLoop, seconds, &loops, fd, sink);
    Report("loop", n, r, seconds);
    if (!r.Sustained()) break;
    bestLoop = n;
  }
  int bestSim = 0;
  for (int n = firstLoop; runs("sim") && n <= maxLoop; n *= 2) {
    const Round r = RunThroughSimulator(n, seconds, ntohs(sink.sin_port));
    Report("sim-loop", n, r, seconds);
    if (!r.Sustained()) break;
    bestSim = n;
  }
  std::printf(
      "sustained: %d cameras encoding live, %d cameras looping a pre-encoded stream, %d looping through the "
      "simulator\n",
      bestLive, bestLoop, bestSim);
  close(fd);
  close(sinkFd);
  return 0;
}
