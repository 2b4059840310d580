// The gateway in process against the simulator: starts and stops, the client lists (UDP, interleaved,
// video only or with audio), identifiers sharing a player, the SDP, and the serial send's gate.
// The engine is set up once per process, so the gateway and the simulator live for the whole program.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "gateway_test_support.h"
#include "lumora/CameraMngr.h"
#include "orbelle/gateway/Gateway.h"
#include "qorserver/Simulator.h"

namespace {

using gwtest::RtspClient;
using gwtest::UdpSocket;

constexpr const char* kPassword = "gw-secret";

qorsim::ChannelConfig SmallChannel(qorsim::AudioCodec audio) {
  qorsim::ChannelConfig ch;
  ch.id = 0;
  ch.name = "main";
  ch.codec = qorsim::VideoCodec::kH264;
  qorsim::SetResolutionClass(&ch, 1);
  ch.fps = 25;
  ch.bitrateKbps = 256;
  ch.keyFrameInterval = 25;
  ch.audioCodec = audio;
  return ch;
}

struct World {
  std::unique_ptr<qorsim::Simulator> sim;
  _CAM_SERVER_INFO server{};
  std::unique_ptr<orbelle::RtspGateway> gateway;
};

World* world = nullptr;

class GatewayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    qorsim::SimConfig cfg;
    cfg.users = {{"admin", kPassword}};
    cfg.groups = {{1, "G", "", 0}};
    for (int id : {5, 102, 7}) {
      qorsim::CameraConfig cam;
      cam.id = id;
      cam.groupId = 1;
      cam.name = "Cam" + std::to_string(id);
      cam.state = id == 7 ? 1 : 0;  // 7 is off line
      cam.channels.push_back(SmallChannel(qorsim::AudioCodec::kG711A));
      cfg.cameras.push_back(cam);
    }
    world->sim = std::make_unique<qorsim::Simulator>(cfg);
    std::string error;
    ASSERT_TRUE(world->sim->Start(&error)) << error;

    orbelle::GatewayConfig config;
    config.videoPayload = orbelle::kPayloadH264;
    config.audioPayload = orbelle::kPayloadAlaw;
    config.qorIp = "127.0.0.1";
    config.qorPort = world->sim->ControlPort();
    config.qorUser = "admin";
    config.qorPassword = kPassword;
    world->gateway = std::make_unique<orbelle::RtspGateway>(config, &world->server);
    ASSERT_EQ(orbelle::RtspGateway::SetupResult::kOk, world->gateway->Setup());
    // Logged in, nothing served yet.
    ASSERT_EQ(0, world->gateway->ConnectOwnLink(nullptr, nullptr));
  }
  void TearDown() override {
    world->gateway->Shutdown();
    world->gateway.reset();
    world->sim->Stop();
    delete world;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GatewayEnvironment);

std::string Url(int id) { return "rtsp://127.0.0.1:" + std::to_string(world->gateway->RtspPort()) + "/" + std::to_string(id); }

// Each test starts what it needs (CTest runs every test in its own process); the first one relies on
// nothing having been served yet, which holds in its own process and as the first test of a whole run.
TEST(GatewaySession, BeforeAnyStartPlayIsRefusedAndSerialSendFails) {
  const uint8_t bytes[] = {0xA5, 0, 0, 0xA5};
  EXPECT_EQ(-1, world->gateway->SendSerial(bytes, sizeof(bytes)));
  RtspClient c(world->gateway->RtspPort());
  ASSERT_TRUE(c.Connected());
  UdpSocket rtp;
  EXPECT_NE(std::string::npos,
            gwtest::Setup(c, Url(5), 1, "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port) + "-" +
                                            std::to_string(rtp.port + 1))
                .find("200 OK"));
  c.SendRaw("PLAY " + Url(5) + " RTSP/1.0\r\nCSeq: 2\r\nSession: 1234\r\n\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ("", c.Buffered()) << "no reply to a refused PLAY";
}

TEST(GatewaySession, DescribeGivesTheH264Description) {
  RtspClient c(world->gateway->RtspPort());
  const std::string reply = c.Request("DESCRIBE " + Url(5) + " RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n");
  const std::string sdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n"
      "a=control:track0\r\n";
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: " + Url(5) + "\r\nContent-Type: application/sdp\r\n"
                "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
            reply);
}

TEST(GatewaySession, UnknownAndOfflineIdentifiersAreRefused) {
  const std::set<int> known = world->gateway->BuildKnownIdentifiers();
  EXPECT_EQ(1u, known.count(5));
  EXPECT_EQ(1u, known.count(102));
  EXPECT_EQ(0u, known.count(7)) << "off-line cameras are not known";
  EXPECT_EQ(1u, known.count(0)) << "channel identifiers are in the set";
  EXPECT_EQ(-1, world->gateway->Start(7));
  EXPECT_EQ(-1, world->gateway->Start(999));
}

// Plays identifier 5 with a UDP client that set up video only, one that set up video and audio, and an
// interleaved client with both tracks; each gets what it asked for.
TEST(GatewaySession, ClientsReceiveTheTracksTheySetUp) {
  ASSERT_EQ(0, world->gateway->Start(5));
  EXPECT_EQ(5, world->gateway->CurrentIdentifier());

  UdpSocket videoOnly, videoOnlyRtcp, withAudio, withAudioRtcp, audio, audioRtcp;
  RtspClient a(world->gateway->RtspPort()), b(world->gateway->RtspPort()), t(world->gateway->RtspPort());
  auto udp = [](const UdpSocket& s) {
    return "RTP/AVP;unicast;client_port=" + std::to_string(s.port) + "-" + std::to_string(s.port + 1);
  };
  const std::string reply = gwtest::Setup(a, Url(5), 1, udp(videoOnly));
  EXPECT_NE(std::string::npos, reply.find("client_port=" + std::to_string(videoOnly.port) + "-" +
                                          std::to_string(videoOnly.port + 1) + ";server_port=" +
                                          std::to_string(world->gateway->RtpPort())));
  EXPECT_NE(std::string::npos, gwtest::Play(a, Url(5), 2).find("200 OK"));

  gwtest::Setup(b, Url(5), 1, udp(withAudio));
  gwtest::Setup(b, Url(5), 2, udp(audio));
  EXPECT_NE(std::string::npos, gwtest::Play(b, Url(5), 3).find("200 OK"));

  gwtest::Setup(t, Url(5), 1, "RTP/AVP/TCP;unicast;interleaved=0-1");
  gwtest::Setup(t, Url(5), 2, "RTP/AVP/TCP;unicast;interleaved=2-3");
  EXPECT_NE(std::string::npos, gwtest::Play(t, Url(5), 3).find("200 OK"));

  const auto interleaved = t.CollectInterleaved(2000);
  const auto onlyVideo = videoOnly.Collect(200);
  const auto video = withAudio.Collect(200);
  const auto sound = audio.Collect(200);

  auto countType = [](const std::vector<std::string>& packets, int type) {
    return std::count_if(packets.begin(), packets.end(), [&](const std::string& p) { return gwtest::PayloadType(p) == type; });
  };
  EXPECT_GT(countType(onlyVideo, 97), 20);
  EXPECT_EQ(static_cast<long>(onlyVideo.size()), countType(onlyVideo, 97)) << "a video-only client gets no audio";
  EXPECT_GT(countType(video, 97), 20);
  EXPECT_GT(countType(sound, 8), 20) << "the second port gets the A-law packets";
  EXPECT_EQ(static_cast<long>(sound.size()), countType(sound, 8));
  size_t channel0 = 0, channel2 = 0;
  for (const auto& [channel, packet] : interleaved) {
    if (channel == 0) {
      ++channel0;
      EXPECT_EQ(97, gwtest::PayloadType(packet));
    } else {
      EXPECT_EQ(2, channel);
      EXPECT_EQ(8, gwtest::PayloadType(packet));
      ++channel2;
    }
  }
  EXPECT_GT(channel0, 20u);
  EXPECT_GT(channel2, 20u);

  // A-law frames carry 160 samples: consecutive audio timestamps advance by multiples of 160.
  ASSERT_GE(sound.size(), 2u);
  auto stamp = [](const std::string& p) {
    return (uint32_t{uint8_t(p[4])} << 24) | (uint32_t{uint8_t(p[5])} << 16) | (uint32_t{uint8_t(p[6])} << 8) | uint8_t(p[7]);
  };
  for (size_t i = 1; i < sound.size(); ++i) {
    EXPECT_EQ(uint16_t(gwtest::Sequence(sound[i - 1]) + 1), gwtest::Sequence(sound[i]));
  }
  EXPECT_EQ(0u, (stamp(sound.back()) - stamp(sound.front())) % 8) << "8 samples per millisecond";

  // TEARDOWN answers and closes; the others keep receiving.
  const std::string bye = a.Request("TEARDOWN " + Url(5) + " RTSP/1.0\r\nCSeq: 9\r\nSession: 1234\r\n\r\n");
  EXPECT_EQ("RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n", bye);
  EXPECT_TRUE(a.ClosedByServer());
  videoOnly.Collect(100);
  EXPECT_TRUE(videoOnly.Collect(500).empty()) << "no packets after TEARDOWN";
  EXPECT_FALSE(withAudio.Collect(500).empty());
}

TEST(GatewaySession, IdentifiersWithEqualRemaindersShareAPlayerAndStartsReuseSessions) {
  ASSERT_EQ(0, world->gateway->Start(102));
  EXPECT_EQ(5, CCameraMngr::getInstance()->GetLinkPlayer(102)) << "102 mod 97 = 5";
  UdpSocket rtp;
  RtspClient c(world->gateway->RtspPort());
  gwtest::Setup(c, Url(102), 1, "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port) + "-0");
  ASSERT_NE(std::string::npos, gwtest::Play(c, Url(102), 2).find("200 OK"));
  EXPECT_FALSE(rtp.Collect(1500).empty());

  // Stop ends the stream; a later start of the same identifier feeds the same client list again.
  EXPECT_EQ(0, world->gateway->Stop());
  rtp.Collect(300);
  EXPECT_TRUE(rtp.Collect(700).empty()) << "nothing while stopped";
  ASSERT_EQ(0, world->gateway->Start(102));
  EXPECT_FALSE(rtp.Collect(2000).empty()) << "the kept client receives again";
}

TEST(GatewaySession, SerialSendReachesTheServedCamera) {
  ASSERT_EQ(0, world->gateway->Start(5));
  const uint8_t frame[] = {0xA5, 0x00, 0x03, 0x41, 0x42, 0x43, 0x6E};
  EXPECT_EQ(0, world->gateway->SendSerial(frame, sizeof(frame)));
  EXPECT_TRUE(world->sim->WaitUntil(
      [] {
        // "TUARTDAT <seq> <channel word> <escaped bytes>..."
        for (const std::string& line : world->sim->AllReceivedLines()) {
          std::istringstream in(line);
          std::string keyword, seq, word;
          in >> keyword >> seq >> word;
          if (keyword == "TUARTDAT" && word == "5") return true;
        }
        return false;
      },
      3000));
}

// A second gateway set to H.265: DESCRIBE uses the captured description when its file exists and
// fits, the short one otherwise.
TEST(GatewaySession, H265DescriptionComesFromTheCapturedFileWhenItFits) {
  orbelle::GatewayConfig config = world->gateway->Config();
  config.videoPayload = orbelle::kPayloadH265;
  _CAM_SERVER_INFO record{};
  orbelle::RtspGateway hevc(config, &record);
  ASSERT_EQ(orbelle::RtspGateway::SetupResult::kOk, hevc.Setup());
  const std::string dir = gwtest::TempDir("sdp");
  const std::string path = dir + "/sdp-hevc.txt";
  std::remove(path.c_str());
  hevc.SetSdpHevcPath(path);
  auto describe = [&] {
    RtspClient c(hevc.RtspPort());
    const std::string reply = c.Request("DESCRIBE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };
  const std::string shortSdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
      "a=control:track0\r\n";
  EXPECT_EQ(shortSdp, describe());

  const std::string captured =
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 profile-id=1;sprop-vps=QAEMAf//\r\n";
  std::ofstream(path, std::ios::binary) << captured;
  EXPECT_EQ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + captured + "a=control:track0\r\n", describe());

  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(600, 'x');
  EXPECT_EQ(shortSdp, describe()) << "a description that would overflow the SDP is left out";
  hevc.Shutdown();
}

}  // namespace
