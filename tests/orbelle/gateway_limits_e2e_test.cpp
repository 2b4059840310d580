// The orbelle program under clients that hold on to it: an RTSP client over TCP that never reads
// while another plays over UDP and a second camera runs on a relay player; hundreds of idle
// connections; connections that never complete a request. The program's own limits and waits are
// used as they are.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_test_support.h"
#include "qorserver/Simulator.h"

namespace {

using namespace std::chrono_literals;
using gwtest::OrbelleProcess;
using testsupport::RtspClient;

constexpr const char* kPassword = "limits-Pa55";
constexpr int kBusyCamera = 31;   // a high bit rate, so a client that does not read falls behind
constexpr int kSmallCamera = 32;  // the second camera
constexpr int kFps = 25;
constexpr uint32_t kFrameStep = 90000 / kFps;  // RTP video clock per frame
constexpr size_t kMaxConnections = 256;        // the program's default
// The program's own short-lived threads (timers, link helpers) may come and go meanwhile.
constexpr size_t kOtherThreads = 8;

// Consecutive video frames of one RTP stream, counted from the packets that end a frame.
struct FrameCount {
  size_t frames = 0;
  size_t gaps = 0;  // a frame time more than one frame after the one before
  uint32_t last = 0;
  void Add(const std::string& packet) {
    if (gwtest::PayloadType(packet) != 97 || !gwtest::Marker(packet)) return;
    const uint32_t stamp = gwtest::Timestamp(packet);
    if (frames > 0 && stamp - last != kFrameStep) ++gaps;
    last = stamp;
    ++frames;
  }
};

class GatewayLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qorsim::SimConfig cfg;
    cfg.users = {{"admin", kPassword}};
    cfg.groups = {{1, "G", "", 0}};
    qorsim::CameraConfig busy = gwtest::OneChannelCamera(kBusyCamera, 8000);
    qorsim::SetResolutionClass(&busy.channels.front(), 6);  // 1280 x 720
    busy.channels.front().source = qorsim::VideoSource::kLoop;
    busy.channels.front().loopSeconds = 2;
    cfg.cameras.push_back(busy);
    cfg.cameras.push_back(gwtest::OneChannelCamera(kSmallCamera, 300));
    std::string error;
    sim_ = gwtest::StartSimulator(cfg, &error);
    ASSERT_NE(nullptr, sim_) << error;
  }
  static void TearDownTestSuite() { sim_.reset(); }

  std::unique_ptr<OrbelleProcess> Start(int identifier, std::vector<std::string> extra = {}) {
    return gwtest::StartOrbelle(dir_.Path(), "h264", sim_->ControlPort(), kPassword, identifier, extra, &rtspPort_);
  }

  static std::unique_ptr<qorsim::Simulator> sim_;
  testsupport::TempDir dir_{"gateway_limits"};
  uint16_t rtspPort_ = 0;
};

std::unique_ptr<qorsim::Simulator> GatewayLimitsTest::sim_;

// One client over TCP stops reading; another over UDP still gets every frame for 20 s of the
// camera's time, and the second camera's relay player loses nothing. The silent client is let go.
TEST_F(GatewayLimitsTest, AClientThatStopsReadingHoldsUpNoOne) {
  auto orbelle = Start(kBusyCamera, {"--relay", std::to_string(kSmallCamera)});
  const std::string url = orbelle->WaitForUrl(60s);  // the busy camera's loop is encoded first
  ASSERT_FALSE(url.empty()) << orbelle->Log();

  RtspClient silent;
  const int small = 4096;  // a small window: its data piles up in the program at once
  ASSERT_TRUE(silent.Connect(rtspPort_));
  setsockopt(silent.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string error;
  ASSERT_TRUE(silent.Play(url, "RTP/AVP/TCP;unicast;interleaved=0-1", &error)) << error;

  testsupport::UdpPortPair ports;
  RtspClient listening(rtspPort_);
  ASSERT_TRUE(listening.Play(url, ports.Transport(), &error)) << error;
  // At least 20 s of the camera's frames, and on until the program has let the silent client go
  // (its socket's buffer, then its backlog, fill first).
  FrameCount count;
  constexpr size_t kFrames = 20 * kFps;
  auto silentLetGo = [&] { return orbelle->Log().find("Client stopped reading") != std::string::npos; };
  const auto limit = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < limit) {
    const std::string packet = ports.Receive(100ms);
    if (packet.empty()) continue;
    const size_t before = count.frames;
    count.Add(packet);
    // The log is looked at once per second of frames.
    if (count.frames != before && count.frames >= kFrames && count.frames % kFps == 0 && silentLetGo()) break;
  }
  EXPECT_GE(count.frames, kFrames);
  EXPECT_EQ(0u, count.gaps) << "every frame, one after another";
  listening.SendTeardown();

  EXPECT_EQ(0, orbelle->Stop());
  const std::string log = orbelle->Log();
  EXPECT_NE(std::string::npos, log.find("Client stopped reading")) << "the silent client was let go";
  EXPECT_NE(std::string::npos, log.find("packets the client did not read")) << "its packets were dropped, and counted";
  std::smatch relay;
  ASSERT_TRUE(std::regex_search(log, relay, std::regex("relay 32: (\\d+) video frames, (\\d+) lost, largest step (\\d+) ms")))
      << log;
  EXPECT_GE(std::stoul(relay[1]), kFrames) << "the second camera ran all along";
  EXPECT_EQ("0", relay[2].str());
  EXPECT_EQ(std::to_string(1000 / kFps), relay[3].str()) << "no frame of the second camera was lost";
}

// 300 connections that say nothing: the program keeps to its cap (256), a new client still plays,
// and its threads and descriptors come back to where they were once the connections are gone.
TEST_F(GatewayLimitsTest, IdleConnectionsAreCappedAndLeaveNothingBehind) {
  auto orbelle = Start(kSmallCamera);
  const std::string url = orbelle->WaitForUrl();
  ASSERT_FALSE(url.empty()) << orbelle->Log();
  std::this_thread::sleep_for(1s);  // the stream and its threads settle
  const pid_t pid = orbelle->Pid();
  const size_t threads = testsupport::ProcessThreadCount(pid), descriptors = testsupport::ProcessDescriptorCount(pid);
  ASSERT_GT(threads, 0u);

  std::vector<std::unique_ptr<RtspClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RtspClient>(rtspPort_));
  size_t mostThreads = 0, mostDescriptors = 0;
  auto sample = [&] {
    mostThreads = std::max(mostThreads, testsupport::ProcessThreadCount(pid));
    mostDescriptors = std::max(mostDescriptors, testsupport::ProcessDescriptorCount(pid));
  };
  // Every connection accepted: a thread each up to the cap.
  testsupport::WaitUntil([&] {
    sample();
    return mostThreads >= threads + kMaxConnections;
  }, 10s);
  for (int i = 0; i < 20; ++i) {
    sample();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(mostThreads, threads + kMaxConnections + kOtherThreads) << "a thread per connection, 256 connections at most";
  // A socket and a wake-up descriptor per connection, and the one just accepted while the oldest
  // silent connection makes room.
  EXPECT_LE(mostDescriptors, descriptors + 2 * kMaxConnections + 1);

  // A player still gets in and plays.
  testsupport::UdpPortPair ports;
  {
    RtspClient player(rtspPort_);
    std::string error;
    ASSERT_TRUE(player.Play(url, ports.Transport(), &error)) << error;
    EXPECT_FALSE(ports.Collect(1500ms).empty());
    player.SendTeardown();
    EXPECT_TRUE(player.ClosedByServer());
  }
  sample();
  EXPECT_LE(mostThreads, threads + kMaxConnections + kOtherThreads);

  idle.clear();
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    return testsupport::ProcessThreadCount(pid) == threads && testsupport::ProcessDescriptorCount(pid) == descriptors;
  }, 10s)) << testsupport::ProcessThreadCount(pid) << " threads (" << threads << " before), "
           << testsupport::ProcessDescriptorCount(pid) << " descriptors (" << descriptors << " before)";
  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
}

// A connection that never completes a request is closed after 10 s, whether it sends nothing or
// trickles bytes; one that completes requests stays.
TEST_F(GatewayLimitsTest, AConnectionWithoutAWholeRequestIsClosedAfterTenSeconds) {
  auto orbelle = Start(kSmallCamera);
  const std::string url = orbelle->WaitForUrl();
  ASSERT_FALSE(url.empty()) << orbelle->Log();
  RtspClient silent(rtspPort_), trickling(rtspPort_), talking(rtspPort_);
  const std::string partial = "OPTIONS " + url + " RTSP/1.0\r\nX-Pad: ";
  bool trickleClosed = false;
  for (int i = 0; i < 30 && !trickleClosed; ++i) {  // up to 15 s
    trickling.SendRaw(std::string(1, partial[i % partial.size()]));
    trickleClosed = trickling.ClosedByServer(500ms);
    if (i % 4 == 0) {
      const std::string cseq = std::to_string(i + 1);
      EXPECT_NE(std::string::npos, talking.Exchange("OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + cseq + "\r\n\r\n")
                                       .find("CSeq: " + cseq));
    }
  }
  EXPECT_TRUE(trickleClosed) << "bytes that never make a request do not keep the connection";
  EXPECT_TRUE(silent.ClosedByServer(1s));
  EXPECT_EQ("", silent.Buffered() + trickling.Buffered()) << "closed without a reply";
  EXPECT_NE(std::string::npos, talking.Exchange("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 99\r\n\r\n").find("CSeq: 99"));
  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
}

}  // namespace
