// How many 1080p30 4 Mbit/s cameras one simulator process sustains: live encoding, and the
// pre-encoded loop that load tests use. Each round runs N camera streams for a while, sending
// every packet to a loopback UDP socket, and counts the frames made against the frames due.
// A round is sustained when at least 98 % of the due frames went out and none were skipped.
//   qorsim_cameras_bench [seconds per round (default 8)] [max loop cameras (default 1600)]
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "camera/CameraStream.h"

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

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

Round Run(int cameras, VideoSource source, int seconds, LoopLibrary* loops, int fd, const sockaddr_in& sink) {
  UdpSink sender(fd, sink);
  std::vector<std::unique_ptr<CameraStream>> streams;
  const ChannelConfig ch = Camera1080p(source);
  const double cpu0 = CpuSeconds();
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
  r.cpuSeconds = CpuSeconds() - cpu0;
  streams.clear();
  r.framesDue = static_cast<double>(cameras) * ch.fps * seconds;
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
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int sinkFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sink{};
  sink.sin_family = AF_INET;
  sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sinkFd, reinterpret_cast<sockaddr*>(&sink), sizeof(sink));
  socklen_t len = sizeof(sink);
  getsockname(sinkFd, reinterpret_cast<sockaddr*>(&sink), &len);
  // Nobody reads the sink: the kernel drops what overflows its buffer, as a slow client would.
  std::printf("1080p30 H.264 at 4 Mbit/s, %d s per round, %u hardware threads\n", seconds,
              std::thread::hardware_concurrency());

  LoopLibrary loops;
  int bestLive = 0;
  for (int n = 1; n <= 16; ++n) {
    const Round r = Run(n, VideoSource::kEncoder, seconds, &loops, fd, sink);
    Report("encoder", n, r, seconds);
    if (!r.Sustained()) break;
    bestLive = n;
  }
  std::string error;
  if (!loops.Get(Camera1080p(VideoSource::kLoop), &error)) {
    std::fprintf(stderr, "loop: %s\n", error.c_str());
    return 1;
  }
  int bestLoop = 0;
  for (int n = 50; n <= maxLoop; n *= 2) {
    const Round r = Run(n, VideoSource::kLoop, seconds, &loops, fd, sink);
    Report("loop", n, r, seconds);
    if (!r.Sustained()) break;
    bestLoop = n;
  }
  std::printf("sustained: %d cameras encoding live, %d cameras looping a pre-encoded stream\n", bestLive,
              bestLoop);
  close(fd);
  close(sinkFd);
  return 0;
}
