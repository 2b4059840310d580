// The orbelle program end to end: it logs in to the simulator, serves a camera over RTSP and real
// players (ffprobe, ffmpeg over UDP and TCP, GStreamer's rtspsrc) decode it; every decoded picture's
// burnt-in number must follow the previous one, so no frame is lost, repeated or damaged. Also the
// serial bridge through the simulator's serial echo, clients that misbehave while another plays, and
// the configuration errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "gateway_test_support.h"
#include "qorserver/Simulator.h"

namespace {

using gwtest::OrbelleProcess;
using gwtest::RtspClient;
using gwtest::UdpSocket;

constexpr const char* kPassword = "e2e-Pa55word";
constexpr int kWidth = 352, kHeight = 288;
constexpr int kH264Camera = 21, kH265Camera = 22;
// Camera 23 has only channel 3: identifier 3 is listed, though there is no camera 3 to stream.
constexpr int kChannelOnlyCamera = 23, kChannelWithoutCamera = 3;

constexpr size_t kKeyFrameInterval = 25;

// "" when count pictures arrived and their numbers run on one by one without a gap; otherwise what is
// wrong. A player that joins between key frames and already holds the parameter sets (from the SDP)
// may show the pictures before the first key frame damaged: at most one key-frame interval of them.
std::string CheckConsecutive(const std::vector<int64_t>& numbers, size_t count) {
  if (numbers.size() < count) return "only " + std::to_string(numbers.size()) + " pictures";
  size_t first = 0;
  while (first < numbers.size() && first + 1 < kKeyFrameInterval && numbers[first] < 0) ++first;
  for (size_t i = first; i < numbers.size(); ++i) {
    if (numbers[i] < 0) return "picture " + std::to_string(i) + " has no readable number";
    if (i > first && numbers[i] != numbers[i - 1] + 1)
      return "picture " + std::to_string(i) + " is frame " + std::to_string(numbers[i]) + " after " +
             std::to_string(numbers[i - 1]);
  }
  return "";
}

class GatewayPlayersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qorsim::SimConfig cfg;
    cfg.users = {{"admin", kPassword}};
    cfg.groups = {{1, "G", "", 0}};
    for (auto [id, codec] : {std::pair{kH264Camera, qorsim::VideoCodec::kH264}, std::pair{kH265Camera, qorsim::VideoCodec::kH265}}) {
      qorsim::CameraConfig cam = gwtest::OneChannelCamera(id, 400);
      qorsim::ChannelConfig& ch = cam.channels.front();
      ch.codec = codec;
      ch.keyFrameInterval = kKeyFrameInterval;
      ch.audioCodec = qorsim::AudioCodec::kAac;
      ch.audioSampleRate = 16000;
      cfg.cameras.push_back(cam);
    }
    qorsim::CameraConfig channelOnly = cfg.cameras.front();
    channelOnly.id = kChannelOnlyCamera;
    channelOnly.channels.front().id = kChannelWithoutCamera;
    cfg.cameras.push_back(channelOnly);
    std::string error;
    sim_ = gwtest::StartSimulator(cfg, &error);
    ASSERT_NE(nullptr, sim_) << error;
  }
  static void TearDownTestSuite() { sim_.reset(); }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::make_unique<gwtest::TempDir>(std::string("gateway_") + info->name());
  }

  std::unique_ptr<OrbelleProcess> Start(const std::string& video, int identifier,
                                        std::vector<std::string> extra = {}) {
    return gwtest::StartOrbelle(Dir(), video, sim_->ControlPort(), kPassword, identifier, extra, &rtspPort_);
  }

  // Decodes count pictures from url with ffmpeg; their burnt-in numbers.
  std::vector<int64_t> Ffmpeg(const std::string& url, const std::string& transport, int count) {
    const std::string out = Dir() + "/ffmpeg-" + transport + ".gray";
    gwtest::Run("timeout 60 ffmpeg -v quiet -y -rtsp_transport " + transport + " -i " + url + " -frames:v " +
                std::to_string(count) + " -vsync passthrough -f rawvideo -pix_fmt gray " + out);
    return gwtest::PictureNumbers(out, kWidth, kHeight);
  }

  // identity passes eos-after - 1 buffers.
  std::vector<int64_t> Gstreamer(const std::string& url, const std::string& codec, int count) {
    const std::string out = Dir() + "/gst.gray";
    gwtest::Run("timeout 60 gst-launch-1.0 -q rtspsrc location=" + url + " protocols=udp latency=300 ! rtp" + codec +
                "depay ! " + codec + "parse ! avdec_" + codec +
                " ! videoconvert ! video/x-raw,format=GRAY8 ! identity eos-after=" + std::to_string(count + 1) +
                " ! filesink location=" + out + " > /dev/null 2>&1");
    return gwtest::PictureNumbers(out, kWidth, kHeight);
  }

  static std::unique_ptr<qorsim::Simulator> sim_;
  std::unique_ptr<gwtest::TempDir> dir_;
  const std::string& Dir() const { return dir_->Path(); }
  uint16_t rtspPort_ = 0;
};

std::unique_ptr<qorsim::Simulator> GatewayPlayersTest::sim_;

TEST_F(GatewayPlayersTest, H264PlaysInFfmpegOverUdpAndTcpAndInGstreamer) {
  auto orbelle = Start("h264", kH264Camera);
  const std::string url = orbelle->WaitForUrl();
  ASSERT_EQ("rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/" + std::to_string(kH264Camera), url)
      << orbelle->Log();

  EXPECT_EQ("h264,352,288\n",
            gwtest::Run("timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height "
                        "-of csv=p=0 " + url));
  // The three players at once: the gateway fans one camera out to all of them.
  std::vector<int64_t> udp, tcp, gst;
  std::thread a([&] { udp = Ffmpeg(url, "udp", 75); });
  std::thread b([&] { tcp = Ffmpeg(url, "tcp", 75); });
  std::thread c([&] { gst = Gstreamer(url, "h264", 50); });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ("", CheckConsecutive(udp, 75)) << "ffmpeg over UDP";
  EXPECT_EQ("", CheckConsecutive(tcp, 75)) << "ffmpeg over TCP";
  EXPECT_EQ("", CheckConsecutive(gst, 50)) << "GStreamer rtspsrc";

  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
  const std::string log = orbelle->Log();
  EXPECT_NE(std::string::npos, log.find("video=97 audio=98 aac_sample_rate=16000"));
  EXPECT_EQ(std::string::npos, log.find(kPassword)) << "the password never reaches the console";
}

TEST_F(GatewayPlayersTest, H265PlaysAndItsParametersAreCapturedForTheSdp) {
  // A description left by another camera (Main 10, other parameter sets) must not be announced.
  const std::string stale =
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 profile-space=0;profile-id=2;tier-flag=1;"
      "level-id=153;interop-constraints=900000000000;sprop-vps=QAEMAf//;sprop-sps=QgEB;sprop-pps=RAHA\r\n";
  testsupport::WriteFile(Dir() + "/sdp-hevc.txt", stale);
  auto orbelle = Start("hevc", kH265Camera);
  const std::string url = orbelle->WaitForUrl();
  ASSERT_FALSE(url.empty()) << orbelle->Log();

  EXPECT_EQ("", CheckConsecutive(Ffmpeg(url, "udp", 50), 50)) << "ffmpeg over UDP";
  const std::string sdp = gwtest::ReadFile(Dir() + "/sdp-hevc.txt");
  EXPECT_EQ(0u, sdp.find("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 profile-space=0;profile-id=1;"
                         "tier-flag=0;level-id="))
      << sdp;
  for (const char* key : {";sprop-vps=", ";sprop-sps=", ";sprop-pps=", ";interop-constraints="})
    EXPECT_NE(std::string::npos, sdp.find(key)) << key;

  // Now DESCRIBE carries the captured parameters.
  RtspClient c(rtspPort_);
  const std::string described = c.Exchange("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_NE(std::string::npos, described.find(sdp)) << described;
  std::vector<int64_t> tcp, gst;
  std::thread a([&] { tcp = Ffmpeg(url, "tcp", 50); });
  std::thread b([&] { gst = Gstreamer(url, "h265", 50); });
  a.join();
  b.join();
  EXPECT_EQ("", CheckConsecutive(tcp, 50)) << "ffmpeg over TCP";
  EXPECT_EQ("", CheckConsecutive(gst, 50)) << "GStreamer rtspsrc";
  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
}

// Bytes sent to the bridge's UDP port go to the camera as serial frames; the simulator echoes them and
// the bridge hands the payload to the UDP destination and to its TCP client.
TEST_F(GatewayPlayersTest, SerialBridgeCarriesDataThroughTheCamerasSerialEcho) {
  UdpSocket destination;
  const uint16_t udpIn = gwtest::FreeLoopbackPort(SOCK_DGRAM), tcpPort = gwtest::FreeLoopbackPort(SOCK_STREAM);
  auto orbelle = Start("h264", kH264Camera,
                       {"--bridge-udp-port", std::to_string(udpIn), "--bridge-tcp-port", std::to_string(tcpPort),
                        "--bridge-destination", "127.0.0.1:" + std::to_string(destination.port)});
  ASSERT_FALSE(orbelle->WaitForUrl().empty()) << orbelle->Log();

  RtspClient tcp(tcpPort);  // any TCP client will do
  ASSERT_TRUE(tcp.Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the bridge marks a client ready after 100 ms

  UdpSocket sender;
  std::string big(600, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  sender.SendTo(udpIn, "hello camera");
  std::string datagrams;
  for (std::string d = destination.Recv(5000); !d.empty(); d = destination.Recv(1000)) {
    datagrams += d;
    if (datagrams.size() >= 12) break;
  }
  EXPECT_EQ("hello camera", datagrams);

  sender.SendTo(udpIn, big);
  std::vector<size_t> sizes;
  std::string echoed;
  for (std::string d = destination.Recv(5000); !d.empty(); d = destination.Recv(1000)) {
    sizes.push_back(d.size());
    echoed += d;
    if (echoed.size() >= big.size()) break;
  }
  EXPECT_EQ(big, echoed);
  EXPECT_EQ((std::vector<size_t>{255, 255, 90}), sizes) << "one datagram per serial frame";

  std::string viaTcp;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (viaTcp.size() < 12 + big.size() && std::chrono::steady_clock::now() < end) {
    tcp.ClosedByServer(std::chrono::milliseconds(50));
    viaTcp = tcp.Buffered();
  }
  EXPECT_EQ("hello camera" + big, viaTcp);
  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
}

// While ffmpeg plays over TCP: 100 clients connect and leave, clients vanish mid-PLAY, requests over the
// limits arrive. ffmpeg's pictures stay whole and consecutive, and the program stays up.
TEST_F(GatewayPlayersTest, MisbehavingClientsDoNotDisturbAPlayingOne) {
  auto orbelle = Start("h264", kH264Camera);
  const std::string url = orbelle->WaitForUrl();
  ASSERT_FALSE(url.empty()) << orbelle->Log();

  std::vector<int64_t> pictures;
  std::thread player([&] { pictures = Ffmpeg(url, "tcp", 150); });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  for (int i = 0; i < 100; ++i) {
    RtspClient c(rtspPort_);
    ASSERT_TRUE(c.Connected());
    if (i % 2 == 0) c.SendRaw("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  }
  for (int i = 0; i < 5; ++i) {
    RtspClient c(rtspPort_);
    gwtest::Setup(c, url, 1, i % 2 ? "RTP/AVP/TCP;unicast;interleaved=0-1" : "RTP/AVP;unicast;client_port=9-10");
    EXPECT_NE(std::string::npos, gwtest::Play(c, url, 2).find("200 OK"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }  // each vanishes without TEARDOWN
  {
    RtspClient c(rtspPort_);
    c.SendRaw("DESCRIBE rtsp://127.0.0.1/" + std::string(300, 'u') + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ("", c.Buffered()) << "a URL over 255 characters gets no answer";
  }
  {
    RtspClient c(rtspPort_);
    c.SendRaw("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + std::string(2100, 'p') + "\r\n\r\n");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ("", c.Buffered()) << "a request over 2047 bytes gets no answer";
  }
  player.join();
  EXPECT_EQ("", CheckConsecutive(pictures, 150));

  RtspClient after(rtspPort_);
  EXPECT_NE(std::string::npos, after.Exchange("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 5\r\n\r\n").find("CSeq: 5"));
  EXPECT_EQ(0, orbelle->Stop()) << orbelle->Log();
}

TEST_F(GatewayPlayersTest, ACameraWhoseCodecIsNotTheConfiguredOneIsReportedOnce) {
  auto orbelle = Start("h264", kH265Camera);
  ASSERT_FALSE(orbelle->WaitForUrl().empty()) << orbelle->Log();
  const std::string warning = "Identifier 22 sends H.265 video but format:video is H.264";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (orbelle->Log().find(warning) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // more frames, no second line
  const std::string log = orbelle->Log();
  const size_t first = log.find(warning);
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find(warning, first + 1));
  EXPECT_EQ(0, orbelle->Stop());
}

// The server has no stream for identifier 3: no URL is printed, the program says why and ends.
TEST_F(GatewayPlayersTest, AnIdentifierWhoseStreamIsRefusedIsNotServed) {
  auto orbelle = Start("h264", kChannelWithoutCamera);
  ASSERT_TRUE(orbelle->WaitForExit(std::chrono::seconds(20))) << orbelle->Log();
  EXPECT_EQ(1, orbelle->Status());
  const std::string log = orbelle->Log();
  EXPECT_EQ(std::string::npos, log.find("RTSP URL: ")) << log;
  EXPECT_NE(std::string::npos, log.find("orbelle: cannot serve identifier 3: the server refused its stream")) << log;
}

TEST_F(GatewayPlayersTest, ConfigurationErrorsEndTheProgramWithCode1) {
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  listen(busy, 1);
  socklen_t len = sizeof(a);
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  const int busyPort = ntohs(a.sin_port);

  struct Case {
    const char* name;
    std::string xml;  // empty: no file
    std::string expected;
  };
  const std::string path = Dir() + "/rtspgw.xml";
  const std::string rest = " qor:ip=\"127.0.0.1\" qor:port=\"" + std::to_string(sim_->ControlPort()) +
                           "\" qor:usr=\"admin\" qor:pwd=\"" + kPassword + "\"/>";
  const Case cases[] = {
      {"missing file", "", "Can't load/parse " + path + "\n"},
      {"not XML", "<rtspgw port:rtsp=", "Can't load/parse " + path + "\n"},
      {"no RTP port", "<g port:rtsp=\"8554\" format:video=\"h264\" format:audio=\"aac\"" + rest, path + ": invalid format\n"},
      {"port out of range", "<g port:rtsp=\"70000\" port:rtp=\"1\" format:video=\"h264\" format:audio=\"aac\"" + rest,
       "70000 is invalid.\n"},
      {"unknown video", "<g port:rtsp=\"8554\" port:rtp=\"1\" format:video=\"vp8\" format:audio=\"aac\"" + rest,
       "vp8 is invalid.\n"},
      {"RTSP port in use",
       "<g port:rtsp=\"" + std::to_string(busyPort) + "\" port:rtp=\"" + std::to_string(gwtest::FreeLoopbackPort(SOCK_DGRAM)) + "\" format:video=\"h264\" format:audio=\"aac\"" +
           rest,
       "rtsp端口" + std::to_string(busyPort) + "绑定失败，请更换rtsp端口\n"},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    if (!c.xml.empty()) std::ofstream(path) << c.xml;
    OrbelleProcess orbelle(ORBELLE_EXE, Dir(), {"--headless", "--config", path, "--serve", "21"});
    EXPECT_TRUE(orbelle.WaitForExit()) << c.name;
    EXPECT_EQ(1, orbelle.Status()) << c.name;
    EXPECT_NE(std::string::npos, orbelle.Log().find(c.expected)) << c.name << ": " << orbelle.Log();
    EXPECT_EQ(std::string::npos, orbelle.Log().find(kPassword)) << c.name;
  }
  close(busy);
}

}  // namespace
