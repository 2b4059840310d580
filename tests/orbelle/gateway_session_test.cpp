// The gateway in process against the simulator: starts and stops, the client lists (UDP, interleaved,
// video only or with audio), identifiers sharing a player, the SDP, and the serial send's gate.
// The engine is set up once per process, so the gateway and the simulator live for the whole program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "gateway_test_support.h"
#include "lumora/CameraMngr.h"
#include "lumora/MediaDataRecord.h"
#include "orbelle/gateway/Gateway.h"
#include "qorserver/Simulator.h"

namespace {

using gwtest::RtspClient;
using gwtest::UdpSocket;

constexpr const char* kPassword = "gw-secret";
constexpr int kChannelWithoutCamera = 3;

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
    for (int id : {5, 102, 7, 9}) {
      qorsim::CameraConfig cam = gwtest::OneChannelCamera(id, 256);
      cam.state = id == 7 ? 1 : 0;  // 7 is off line
      qorsim::SetResolutionClass(&cam.channels.back(), 1);
      cam.channels.back().audioCodec = qorsim::AudioCodec::kG711A;
      // 9 has only channel 3: identifier 3 is listed, yet there is no camera 3 to stream.
      if (id == 9) cam.channels.back().id = kChannelWithoutCamera;
      cfg.cameras.push_back(cam);
    }
    std::string error;
    world->sim = gwtest::StartSimulator(cfg, &error);
    ASSERT_NE(nullptr, world->sim) << error;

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

// A frame as the engine releases it, at msOfDay; video frames say H.264.
MediaDataRecord SyntheticFrame(uint32_t kind, const std::vector<uint8_t>& frame, uint32_t msOfDay) {
  MediaDataRecord record;
  record.kind = kind;
  record.data = frame.data();
  record.length = static_cast<uint32_t>(frame.size());
  const uint32_t hours = msOfDay / 3600000, minutes = msOfDay / 60000 % 60, seconds = msOfDay / 1000 % 60;
  record.timeWord = msOfDay % 1000 | seconds << 16 | (kind == kDataVideoFrame ? 2u << 22 : 0u) | minutes << 24;
  record.dateWord = hours;
  return record;
}

MediaDataRecord SyntheticVideoFrame(const std::vector<uint8_t>& frame, uint32_t msOfDay) {
  return SyntheticFrame(kDataVideoFrame, frame, msOfDay);
}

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
  const std::string reply = c.Exchange("DESCRIBE " + Url(5) + " RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n");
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

  const auto interleaved = t.ReadInterleaved(std::chrono::milliseconds(2000));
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
  const std::string bye = a.Exchange("TEARDOWN " + Url(5) + " RTSP/1.0\r\nCSeq: 9\r\nSession: 1234\r\n\r\n");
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
  const gwtest::TempDir dir("gateway_sdp");
  const std::string path = dir.File("sdp-hevc.txt");
  std::remove(path.c_str());
  hevc.SetSdpHevcPath(path);
  auto describe = [&] {
    RtspClient c(hevc.RtspPort());
    const std::string reply = c.Exchange("DESCRIBE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 1\r\n\r\n");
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

// Identifier 3 is in the known set (camera 9's channel 3) but the server link has no camera 3 to
// stream: the start fails, the gateway does not go active on it, and PLAY says there is no stream.
TEST(GatewaySession, ARefusedStreamIsNeitherStartedNorPlayed) {
  ASSERT_EQ(1u, world->gateway->BuildKnownIdentifiers().count(kChannelWithoutCamera));
  EXPECT_EQ(-1, world->gateway->Start(kChannelWithoutCamera));
  const uint8_t bytes[] = {0xA5, 0, 0, 0xA5};
  EXPECT_EQ(-1, world->gateway->SendSerial(bytes, sizeof(bytes))) << "nothing is served";
  {
    RtspClient c(world->gateway->RtspPort());
    UdpSocket rtp;
    gwtest::Setup(c, Url(3), 1, "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port) + "-0");
    c.SendRaw("PLAY " + Url(3) + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ("", c.Buffered()) << "no reply while nothing was ever started";
  }

  // Once another identifier streamed, a refused one is answered as not found; the connection stays.
  ASSERT_EQ(0, world->gateway->Start(5));
  EXPECT_EQ(-1, world->gateway->Start(kChannelWithoutCamera));
  RtspClient c(world->gateway->RtspPort());
  UdpSocket rtp;
  gwtest::Setup(c, Url(3), 1, "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port) + "-0");
  EXPECT_EQ("RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n", gwtest::Play(c, Url(3), 2));
  EXPECT_TRUE(rtp.Collect(500).empty()) << "no packets for a stream that does not exist";
  EXPECT_NE(std::string::npos, c.Exchange("OPTIONS " + Url(3) + " RTSP/1.0\r\nCSeq: 3\r\n\r\n").find("CSeq: 3"));

  // The identifier that streams plays again after a start that succeeds.
  ASSERT_EQ(0, world->gateway->Start(5));
  EXPECT_NE(std::string::npos, gwtest::Play(c, Url(5), 4).find("200 OK"));
  EXPECT_FALSE(rtp.Collect(1500).empty());
}

// An interleaved client that stops reading for a while (the frames meanwhile more than its socket
// holds) keeps its connection and, once it reads again, gets whole packets again; a UDP client
// gets every frame throughout. The frames are handed over as the engine hands them.
TEST(GatewaySession, AnInterleavedClientThatPausesKeepsItsConnection) {
  ASSERT_EQ(0, world->gateway->Start(5));
  orbelle::GatewaySession* session = world->gateway->SessionOf(5);
  ASSERT_NE(nullptr, session);
  UdpSocket udp;
  RtspClient paused(world->gateway->RtspPort()), steady(world->gateway->RtspPort());
  gwtest::Setup(paused, Url(5), 1, "RTP/AVP/TCP;unicast;interleaved=0-1");
  ASSERT_NE(std::string::npos, gwtest::Play(paused, Url(5), 2).find("200 OK"));
  gwtest::Setup(steady, Url(5), 1, "RTP/AVP;unicast;client_port=" + std::to_string(udp.port) + "-0");
  ASSERT_NE(std::string::npos, gwtest::Play(steady, Url(5), 2).find("200 OK"));

  // 200 frames of 64 KB, far more than the paused client's socket holds; each one's payload
  // starts with its number. The UDP client drains as they go.
  constexpr int kFrames = 200;
  std::vector<uint8_t> frame(64 * 1024, 0x33);
  const uint8_t start[] = {0, 0, 0, 1, 0x65};  // an IDR slice
  std::copy(std::begin(start), std::end(start), frame.begin());
  std::set<int> udpFrames;
  auto drainUdp = [&] {
    for (std::string packet = udp.Recv(0); !packet.empty(); packet = udp.Recv(0)) {
      // A frame's first fragment: FU-A indicator, FU header with the start bit, then the number.
      int number = -1;
      if (packet.size() > 18 && (packet[12] & 0x1F) == 28 && (packet[13] & 0x80) != 0) std::memcpy(&number, &packet[14], 4);
      if (number >= 0 && number < kFrames) udpFrames.insert(number);
    }
  };
  for (int i = 0; i < kFrames; ++i) {
    std::memcpy(frame.data() + sizeof start, &i, sizeof i);
    world->gateway->OnMediaData(session, SyntheticVideoFrame(frame, 36000000 + 40 * i));
    drainUdp();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  drainUdp();
  EXPECT_EQ(static_cast<size_t>(kFrames), udpFrames.size()) << "the UDP client got every frame";

  // The paused client reads again: its connection is still there and carries whole packets.
  std::vector<testsupport::InterleavedFrame> got = paused.ReadInterleaved(std::chrono::milliseconds(1500));
  EXPECT_FALSE(got.empty());
  for (int i = kFrames; i < kFrames + 20; ++i) {
    std::memcpy(frame.data() + sizeof start, &i, sizeof i);
    world->gateway->OnMediaData(session, SyntheticVideoFrame(frame, 36000000 + 40 * i));
  }
  const auto more = paused.ReadInterleaved(std::chrono::milliseconds(1500));
  EXPECT_FALSE(more.empty()) << "the client that read again is still served";
  for (const auto& packet : more) EXPECT_EQ(0, packet.channel);
  EXPECT_NE(std::string::npos, paused.Exchange("OPTIONS " + Url(5) + " RTSP/1.0\r\nCSeq: 9\r\n\r\n").find("CSeq: 9"));
}

// ---- RTP timestamps of frames the tests hand over; the identifier is stopped, so the camera's
// own frames do not mix in, and each frame has a size the camera's do not. ----

constexpr uint32_t kMidnight = 24 * 3600 * 1000;

// A stopped session of identifier 5 on gateway with a UDP client that set up video and audio.
struct StoppedSessionClient {
  explicit StoppedSessionClient(orbelle::RtspGateway& gateway) : rtsp(gateway.RtspPort()) {
    EXPECT_EQ(0, gateway.Start(5));
    EXPECT_EQ(0, gateway.Stop());
    session = gateway.SessionOf(5);
    const std::string url = "rtsp://127.0.0.1/5";
    gwtest::Setup(rtsp, url, 1, "RTP/AVP;unicast;client_port=" + std::to_string(video.port) + "-0");
    gwtest::Setup(rtsp, url, 2, "RTP/AVP;unicast;client_port=" + std::to_string(audio.port) + "-0");
    EXPECT_NE(std::string::npos, gwtest::Play(rtsp, url, 3).find("200 OK"));
  }
  // The timestamps of the packets of length bytes that came to socket.
  static std::vector<uint32_t> Timestamps(const UdpSocket& socket, size_t length) {
    std::vector<uint32_t> stamps;
    for (const std::string& packet : socket.Collect(300))
      if (packet.size() == length) stamps.push_back(gwtest::Timestamp(packet));
    return stamps;
  }
  RtspClient rtsp;
  UdpSocket video, audio;
  orbelle::GatewaySession* session = nullptr;
};

// The steps between consecutive timestamps (modulo 2^32, as RTP counts).
std::vector<uint32_t> Steps(const std::vector<uint32_t>& stamps) {
  std::vector<uint32_t> steps;
  for (size_t i = 1; i < stamps.size(); ++i) steps.push_back(stamps[i] - stamps[i - 1]);
  return steps;
}

TEST(GatewayTimestamps, VideoAndAlawTimestampsRunOnAcrossMidnight) {
  StoppedSessionClient client(*world->gateway);
  ASSERT_NE(nullptr, client.session);
  std::vector<uint8_t> video(777, 0x41);
  const uint8_t start[] = {0, 0, 0, 1, 0x41};  // a non-IDR slice
  std::copy(std::begin(start), std::end(start), video.begin());
  const std::vector<uint8_t> alaw(200, 0xD5);  // 25 ms at 8 kHz
  // Frames from 23:59:59.875 to 00:00:00.125: video every 40 ms, A-law every 25 ms.
  for (uint32_t t = 0; t <= 250; t += 5) {
    const uint32_t ms = (kMidnight - 125 + t) % kMidnight;
    if (t % 40 == 0) world->gateway->OnMediaData(client.session, SyntheticVideoFrame(video, ms));
    if (t % 25 == 0) world->gateway->OnMediaData(client.session, SyntheticFrame(kDataAudioFrame, alaw, ms));
  }
  const std::vector<uint32_t> videoSteps = Steps(StoppedSessionClient::Timestamps(client.video, 12 + 773));
  ASSERT_EQ(6u, videoSteps.size());
  for (uint32_t step : videoSteps) EXPECT_EQ(40u * 90, step);
  // The first four audio frames of a session are dropped.
  const std::vector<uint32_t> audioSteps = Steps(StoppedSessionClient::Timestamps(client.audio, 12 + 200));
  ASSERT_EQ(6u, audioSteps.size());
  for (uint32_t step : audioSteps) EXPECT_EQ(25u * 8, step);
}

// AAC frames of 1024 samples have no whole number of milliseconds; their timestamps still step
// by exactly 1024 at the stream's rate (2048 over a lost frame), with no drift.
TEST(GatewayTimestamps, AacTimestampsStepByWholeFramesAtAnyRate) {
  for (int hz : {22050, 44100, 48000, 16000}) {
    SCOPED_TRACE(hz);
    orbelle::GatewayConfig config = world->gateway->Config();
    config.audioPayload = orbelle::kPayloadAac;
    config.aacHz = hz;
    orbelle::RtspGateway aac(config, &world->server);
    ASSERT_EQ(orbelle::RtspGateway::SetupResult::kOk, aac.Setup());
    StoppedSessionClient client(aac);
    ASSERT_NE(nullptr, client.session);
    const std::vector<uint8_t> frame(333, 0x21);
    // 4 dropped, then 200 frames (about 5 to 13 s of sound) with frame 100 lost; each frame's
    // time is its first sample's, in whole milliseconds, from shortly before midnight.
    const uint64_t base = kMidnight - 2000;
    for (uint64_t i = 0; i < 204; ++i) {
      if (i == 104) continue;
      const uint32_t ms = static_cast<uint32_t>((base + i * 1024 * 1000 / hz) % kMidnight);
      aac.OnMediaData(client.session, SyntheticFrame(kDataAudioFrame, frame, ms));
    }
    // Each packet: 4 bytes of AU header section, then the frame; the last frame is still held.
    const std::vector<uint32_t> steps = Steps(StoppedSessionClient::Timestamps(client.audio, 12 + 4 + 333));
    ASSERT_EQ(197u, steps.size());
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(i == 99 ? 2048u : 1024u, steps[i]) << "step " << i;
    aac.Shutdown();
  }
}

}  // namespace
