// What the RTSP server allows its clients, with the waits shortened: a request must complete in
// time, a session lives on requests and RTCP, connections are capped, and a client that stops
// reading is dropped from while its packets are dropped and counted.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/gateway/RtspServer.h"
#include "rtsp_fake_hooks.h"
#include "testsupport/files.h"
#include "testsupport/rtsp_client.h"

namespace orbelle {
namespace {

using namespace std::chrono_literals;
using testsupport::RtspClient;

std::string Options(const std::string& url, int cseq) {
  return "OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

bool Answered(RtspClient& client, const std::string& url, int cseq) {
  return client.Exchange(Options(url, cseq)).find("CSeq: " + std::to_string(cseq)) != std::string::npos;
}

class RtspLimitsTest : public testing::Test {
 protected:
  void Start(RtspServerLimits limits) {
    m_server = std::make_unique<RtspServer>(&m_hooks, limits);
    ASSERT_EQ(m_server->Start(0, m_rtcp.RtpFd()), RtspServer::StartResult::kOk);
    m_url = "rtsp://127.0.0.1:" + std::to_string(m_server->Port()) + "/live";
  }
  void TearDown() override {
    if (m_server) m_server->Stop();
  }

  std::string Setup(RtspClient& client, int cseq, const std::string& transport) {
    return client.Exchange("SETUP " + m_url + "/track0 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                           "\r\nTransport: " + transport + "\r\n\r\n");
  }
  std::string Play(RtspClient& client, int cseq) {
    return client.Exchange("PLAY " + m_url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
  }

  FakeHooks m_hooks;
  testsupport::UdpPortPair m_rtcp;  // its first port stands for the server's RTCP port
  std::unique_ptr<RtspServer> m_server;
  std::string m_url;
};

TEST_F(RtspLimitsTest, WithoutASessionEachRequestMustCompleteInTime) {
  RtspServerLimits limits;
  limits.requestTimeout = 1s;
  Start(limits);
  RtspClient silent(m_server->Port()), trickling(m_server->Port()), talking(m_server->Port());

  // The trickling client sends a byte at a time and never ends its request; the talking one
  // completes a request well within the time, again and again, for longer than the time.
  const std::string endless = "OPTIONS " + m_url + " RTSP/1.0\r\nX-Pad: ";
  bool trickleClosed = false;
  for (int i = 0; i < 25; ++i) {  // 2.5 s
    EXPECT_TRUE(Answered(talking, m_url, i + 1)) << "request " << i + 1;
    if (!trickleClosed) trickling.SendRaw(std::string(1, endless[i % endless.size()]));
    trickleClosed = trickleClosed || trickling.ClosedByServer(100ms);
    if (trickleClosed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(trickleClosed) << "bytes without a whole request keep no one";
  EXPECT_EQ(trickling.Buffered(), "");
  EXPECT_TRUE(silent.ClosedByServer(2s));
  EXPECT_EQ(silent.Buffered(), "");
  EXPECT_TRUE(Answered(talking, m_url, 99));
}

TEST_F(RtspLimitsTest, ASessionLivesOnRequestsOrRtcpAndEndsWithoutThem) {
  RtspServerLimits limits;
  limits.sessionTimeout = 600ms;
  limits.requestTimeout = 60s;  // only the session's time counts here
  Start(limits);

  testsupport::UdpPortPair quietPorts, rtcpPorts;
  RtspClient quiet(m_server->Port()), sendsRtcp(m_server->Port()), interleavedRtcp(m_server->Port()),
      keepsAsking(m_server->Port());
  EXPECT_NE(Setup(quiet, 1, quietPorts.Transport()).find("Session: 1234;timeout=1\r\n"), std::string::npos)
      << "the session's time-out is announced in whole seconds";
  EXPECT_NE(Play(quiet, 2).find("200 OK"), std::string::npos);
  Setup(sendsRtcp, 1, rtcpPorts.Transport());
  EXPECT_NE(Play(sendsRtcp, 2).find("200 OK"), std::string::npos);
  Setup(interleavedRtcp, 1, "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_NE(Play(interleavedRtcp, 2).find("200 OK"), std::string::npos);
  Setup(keepsAsking, 1, "RTP/AVP;unicast;client_port=9000-9001");

  // A receiver report of any content will do: the server only notes that the client is there.
  const std::string report("\x81\xc9\x00\x01\x00\x00\x00\x01", 8);
  const std::string interleavedReport = std::string("$\x01\x00\x08", 4) + report;
  for (int i = 0; i < 20; ++i) {  // 2 s, more than three time-outs
    rtcpPorts.SendRtcp(m_rtcp.RtpPort(), report);
    interleavedRtcp.SendRaw(interleavedReport);
    if (i % 2 == 0) keepsAsking.SendRaw("GET_PARAMETER " + m_url + " RTSP/1.0\r\nCSeq: " + std::to_string(i + 10) + "\r\n\r\n");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(Answered(sendsRtcp, m_url, 50)) << "RTCP to the server's RTCP port keeps the session";
  EXPECT_TRUE(Answered(keepsAsking, m_url, 50)) << "requests keep the session";
  EXPECT_TRUE(Answered(interleavedRtcp, m_url, 50)) << "interleaved RTCP keeps the session";
  EXPECT_TRUE(quiet.ClosedByServer(0ms));
  EXPECT_EQ(quiet.Buffered(), "");
  EXPECT_EQ(m_hooks.Removes(), 1) << "the ended session's client is removed";
}

TEST_F(RtspLimitsTest, AtTheCapTheOldestSilentConnectionMakesRoom) {
  RtspServerLimits limits;
  limits.maxConnections = 3;
  Start(limits);
  RtspClient first(m_server->Port()), second(m_server->Port()), talking(m_server->Port());
  ASSERT_TRUE(Answered(talking, m_url, 1));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return m_server->ConnectionCount() == 3; }, 2s));

  // A fourth: the first connection, the oldest that never sent a request, goes.
  RtspClient fourth(m_server->Port());
  EXPECT_TRUE(Answered(fourth, m_url, 2));
  EXPECT_TRUE(first.ClosedByServer(2s));
  EXPECT_EQ(first.Buffered(), "");
  EXPECT_LE(m_server->ConnectionCount(), 3u);

  // Everyone left has talked: a newcomer is turned away and the others stay.
  ASSERT_TRUE(Answered(second, m_url, 3));
  RtspClient fifth(m_server->Port());
  EXPECT_TRUE(fifth.ClosedByServer(2s));
  for (RtspClient* client : {&second, &talking, &fourth}) EXPECT_TRUE(Answered(*client, m_url, 4));
  EXPECT_LE(m_server->ConnectionCount(), 3u);
}

// A client that stops reading for a moment catches up and keeps playing; one that stays behind
// loses packets and, after the time allowed, its connection. The one who queues never waits.
TEST_F(RtspLimitsTest, AClientThatStaysBehindIsClosedAndOneThatCatchesUpIsNot) {
  RtspServerLimits limits;
  limits.backlogBytes = 64 * 1024;
  limits.fullBacklogTimeout = 3s;
  limits.socketSendBuffer = 32 * 1024;  // so a client that does not read is behind soon
  Start(limits);
  RtspClient pausing(m_server->Port()), stalled(m_server->Port());
  for (RtspClient* client : {&pausing, &stalled}) {
    Setup(*client, 1, "RTP/AVP/TCP;unicast;interleaved=0-1");
    ASSERT_NE(Play(*client, 2).find("200 OK"), std::string::npos);
  }
  const auto playing = m_hooks.AllPlaying();
  ASSERT_EQ(playing.size(), 2u);
  std::vector<uint8_t> packet(1400, 0x11);
  const PacketView frame[4] = {{packet.data(), packet.size()}, {packet.data(), packet.size()},
                               {packet.data(), packet.size()}, {packet.data(), packet.size()}};
  auto stream = [&] {
    for (const auto& connection : playing) connection->QueueInterleaved(0, frame, 4);
  };

  // A stream of about 5 MB/s until neither client's socket and backlog hold more, and both keep
  // losing packets.
  constexpr uint64_t kLosing = 400;
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while ((playing[0]->DroppedPackets() < kLosing || playing[1]->DroppedPackets() < kLosing) &&
         std::chrono::steady_clock::now() < limit) {
    stream();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(playing[0]->DroppedPackets(), kLosing);
  ASSERT_GE(playing[1]->DroppedPackets(), kLosing);

  // The pausing client reads again at once; the stream goes on. (Looking at the stalled client's
  // socket would read it: the server's side tells when it is let go.)
  size_t frames = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (m_hooks.Removes() == 0 && std::chrono::steady_clock::now() < until) {
    frames += pausing.ReadInterleaved(20ms).size();
    stream();
  }
  EXPECT_EQ(m_hooks.Removes(), 1) << "the client that stays behind is let go";
  EXPECT_TRUE(stalled.ClosedByServer(5s));
  const size_t before = frames;
  stream();
  frames += pausing.ReadInterleaved(500ms).size();
  EXPECT_GT(frames, before) << "the client that caught up is still served";
  EXPECT_TRUE(Answered(pausing, m_url, 3));
}

}  // namespace
}  // namespace orbelle
