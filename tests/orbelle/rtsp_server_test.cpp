// The RTSP server over loopback, driven by a plain socket client and checked byte for byte.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/gateway/RtspServer.h"
#include "rtsp_fake_hooks.h"
#include "testsupport/files.h"
#include "testsupport/process_stats.h"
#include "testsupport/rtsp_client.h"

namespace orbelle {
namespace {

// The support library's client; every read gives up after a few seconds so no test can hang on it.
using Client = testsupport::RtspClient;

// The server works alongside the test, so its counts change some time after the client's action.
// Tests poll through this instead of sleeping for a fixed time, and a condition that never holds
// fails after 10 seconds.
bool WaitFor(const std::function<bool()>& condition) {
  return testsupport::WaitUntil(condition, std::chrono::seconds(10));
}

// Server and clients share this process, so the count covers the sockets of both ends.
size_t OpenDescriptors() {
  return testsupport::ProcessDescriptorCount(getpid());
}

std::string Ok(int cseq) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
}

std::string OptionsReply(int cseq) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) +
         "\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n";
}

// Gives each test a running server of its own with fresh hooks, so the counts of adds and removes
// start at zero.
class RtspServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so tests can run side by side. The real number
    // comes from Port(), and the URL can only be built after the start.
    ASSERT_EQ(m_server.Start(0), RtspServer::StartResult::kOk);
    ASSERT_NE(m_server.Port(), 0);
    m_url = "rtsp://127.0.0.1:" + std::to_string(m_server.Port()) + "/live";
  }

  // Each header passed in must bring its own "\r\n", because the last "\r\n" added here is the
  // blank line that ends the request.
  std::string Request(const std::string& method, const std::string& url, int cseq,
                      const std::string& headers = "") {
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nUser-Agent: Lavf59.27.100\r\n" + headers + "\r\n";
  }
  // Reads just as many bytes as the expected reply has, so on its own it does not show that
  // nothing follows. A wrong reply of the same length still fails on its content.
  void ExpectReply(Client& client, const std::string& request, const std::string& reply) {
    client.SendRaw(request);
    EXPECT_EQ(client.ReadBytes(reply.size()), reply);
  }
  // The empty buffer matters as much as the close: it shows that the server sent nothing more
  // before it hung up.
  void ExpectClosedWithoutReply(Client& client) {
    EXPECT_TRUE(client.ClosedByServer(std::chrono::seconds(5)));
    EXPECT_EQ(client.Buffered(), "");
  }

  // Declared before the server, which gets a pointer to it. Members are destroyed in reverse
  // order, so the hooks outlive the server that calls them.
  FakeHooks m_hooks;
  RtspServer m_server{&m_hooks};
  std::string m_url;
};

TEST_F(RtspServerTest, AnswersAUdpSession) {
  Client client(m_server.Port());
  ASSERT_TRUE(client.Connected());
  ExpectReply(client, Request("OPTIONS", m_url, 1), OptionsReply(1));
  ExpectReply(client, Request("DESCRIBE", m_url, 2, "Accept: application/sdp\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: " + m_url +
                  "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(strlen(kSdp)) +
                  "\r\n\r\n" + kSdp);
  // The first and third SETUP get the video SSRC, the second the audio SSRC.
  const struct {
    int port;
    // Written the way the reply prints it, as a signed number: the 32 bits of -1985229329 read as
    // unsigned are 2309737967.
    const char* ssrc;
  } setups[] = {{5000, "-1985229329"}, {5002, "12648430"}, {5004, "-1985229329"}};
  int cseq = 3;
  for (const auto& setup : setups) {
    // The request says RTP/AVP/UDP and the reply RTP/AVP, so the server composes this header
    // itself and does not echo the client's.
    ExpectReply(client,
                Request("SETUP", m_url + "/track0", cseq,
                        "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(setup.port) + "-" +
                            std::to_string(setup.port + 1) + "\r\n"),
                "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) +
                    "\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(setup.port) + "-" +
                    std::to_string(setup.port + 1) + ";server_port=6970-6971;ssrc=" + setup.ssrc +
                    "\r\nSession: 1234;timeout=60\r\n\r\n");
    ++cseq;
  }
  ExpectReply(client, Request("PLAY", m_url, 6, "Range: npt=0.000-\r\nSession: 1234\r\n"), Ok(6));
  // A repeated PLAY is answered but does not list the client twice.
  ExpectReply(client, Request("PLAY", m_url, 7, "Session: 1234\r\n"), Ok(7));
  EXPECT_EQ(m_hooks.Adds(), 1);
  FakeHooks::Added added = m_hooks.LastAdded();
  EXPECT_EQ(added.url, m_url);
  // The third SETUP went back to the first slot and replaced 5000, while 5002 from the second is
  // still in place.
  EXPECT_EQ(added.ports[0], 5004);
  EXPECT_EQ(added.ports[1], 5002);
  EXPECT_FALSE(added.interleaved);

  ExpectReply(client, Request("TEARDOWN", m_url, 8, "Session: 1234\r\n"), Ok(8));
  ExpectClosedWithoutReply(client);
  // Checked without waiting: once the client sees the close, the removal must already have
  // happened.
  EXPECT_EQ(m_hooks.RemovesOfPlaying(), 1);
  // The client can see the close before the server has taken the connection off its count, so this
  // needs a wait. Only after it is the next check meaningful, as a second removal could come with
  // the end of the connection.
  ASSERT_TRUE(WaitFor([&] { return m_server.ConnectionCount() == 0; }));
  EXPECT_EQ(m_hooks.Removes(), 1);  // not again when the connection ended
}

// Here a channel number takes the place of a port, and packets travel on the RTSP connection
// itself. The client leaves without a TEARDOWN, so its removal has to come from the end of the
// connection.
TEST_F(RtspServerTest, CarriesInterleavedPacketsAndDropsAVanishedClientOnce) {
  Client client(m_server.Port());
  ASSERT_TRUE(client.Connected());
  ExpectReply(
      client, Request("SETUP", m_url + "/track0", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=-1985229329\r\n"
      "Session: 1234;timeout=60\r\n\r\n");
  ExpectReply(client,
              Request("SETUP", m_url + "/track1", 4, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=12648430\r\n"
              "Session: 1234;timeout=60\r\n\r\n");
  ExpectReply(client, Request("PLAY", m_url, 5, "Session: 1234\r\n"), Ok(5));
  FakeHooks::Added added = m_hooks.LastAdded();
  EXPECT_TRUE(added.interleaved);
  // The slots hold the first channel of each pair, 0 and 2, which are the channels the packets are
  // queued on below.
  EXPECT_EQ(added.ports[0], 0);
  EXPECT_EQ(added.ports[1], 2);

  std::shared_ptr<RtspConnection> playing = m_hooks.Playing();
  ASSERT_NE(playing, nullptr);
  std::vector<uint8_t> big(300);
  // The values run from 0 to 255 and then from 0 to 43, so the packet contains zero bytes and even
  // a "$". It arrives whole only if the framing goes by length and not by content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  const uint8_t small[] = {0x80, 0x61, 0x00};
  const PacketView video{big.data(), big.size()}, audio{small, sizeof small};
  playing->QueueInterleaved(0, &video, 1);
  playing->QueueInterleaved(2, &audio, 1);
  // Each packet gets a "$", its channel and a 16-bit length with the high byte first: 300 is 0x01
  // 0x2c and 3 is 0x00 0x03. The explicit sizes 4 and 7 keep the zero bytes in the strings.
  std::string expected = std::string("$\x00\x01\x2c", 4) + std::string(big.begin(), big.end()) +
                         std::string("$\x02\x00\x03\x80\x61\x00", 7);
  EXPECT_EQ(client.ReadBytes(expected.size()), expected);
  // Gives up the test's own reference before the client leaves, so the test does not keep the
  // connection object alive while it waits for the count to reach zero.
  playing.reset();

  client.Close();
  ASSERT_TRUE(WaitFor([&] { return m_server.ConnectionCount() == 0; }));
  EXPECT_EQ(m_hooks.Removes(), 1);
  EXPECT_EQ(m_hooks.RemovesOfPlaying(), 1);
}

TEST_F(RtspServerTest, OtherMethodsGetNoReplyAndTheConnectionStays) {
  Client client(m_server.Port());
  ASSERT_TRUE(client.Connected());
  // No reply is proved by what comes next: an answer to CSeq 6 would arrive first and spoil the
  // comparison with the reply to CSeq 7.
  client.SendRaw(Request("GET_PARAMETER", m_url, 6, "Session: 1234\r\n"));
  ExpectReply(client, Request("OPTIONS", m_url, 7), OptionsReply(7));
  // Both in one segment: the second is read from what stayed buffered.
  ExpectReply(client, Request("PAUSE", m_url, 8) + Request("OPTIONS", m_url, 9), OptionsReply(9));
}

// This client never played, so the hooks never heard of it. The removal must depend on a PLAY that
// was accepted, not on the TEARDOWN.
TEST_F(RtspServerTest, TeardownBeforePlayRepliesAndRemovesNothing) {
  Client client(m_server.Port());
  ASSERT_TRUE(client.Connected());
  ExpectReply(client, Request("TEARDOWN", m_url, 2), Ok(2));
  ExpectClosedWithoutReply(client);
  ASSERT_TRUE(WaitFor([&] { return m_server.ConnectionCount() == 0; }));
  EXPECT_EQ(m_hooks.Removes(), 0);
}

TEST_F(RtspServerTest, ClosesWithoutReply) {
  // The rows share one server and one set of hooks, and what a row arranges stays in force for the
  // rows after it. A new row that needs default hooks belongs above play_refused.
  const struct {
    const char* name;
    std::function<void(FakeHooks&)> arrange;
    std::string request;
  } cases[] = {
      {"set_parameter", nullptr, "SET_PARAMETER " + m_url + " RTSP/1.0\r\nCSeq: 5\r\n\r\n"},
      {"setup_without_transport", nullptr, "SETUP " + m_url + " RTSP/1.0\r\nCSeq: 3\r\n\r\n"},
      {"no_cseq", nullptr, "OPTIONS " + m_url + " RTSP/1.0\r\nUser-Agent: x\r\n\r\n"},
      {"no_url", nullptr, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
      {"over_2047_bytes", nullptr,
       "OPTIONS " + m_url + " RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string(2100, 'x')},
      {"play_refused", [](FakeHooks& hooks) { hooks.AnswerPlay(RtspServerHooks::PlayAnswer::kRefused); },
       Request("PLAY", m_url, 4)},
      {"describe_too_long", [](FakeHooks& hooks) { hooks.SetSdp(std::string(2000, 'v')); },
       Request("DESCRIBE", m_url, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that arrange nothing hold an empty std::function, and calling one throws.
    if (c.arrange) c.arrange(m_hooks);
    Client client(m_server.Port());
    ASSERT_TRUE(client.Connected());
    client.SendRaw(c.request);
    ExpectClosedWithoutReply(client);
  }
  // The hooks count the attempt even though they refuse it. Since the client was never accepted,
  // no removal may follow, which the check after the wait confirms.
  EXPECT_EQ(m_hooks.Adds(), 1);  // the refused PLAY
  ASSERT_TRUE(WaitFor([&] { return m_server.ConnectionCount() == 0; }));
  EXPECT_EQ(m_hooks.Removes(), 0);
}

TEST_F(RtspServerTest, ClientsComingAndGoingLeaveNothingBehind) {
  // Taken while the server is already running, so its own listening descriptors are part of the
  // figure to return to.
  size_t descriptorsBefore = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    Client client(m_server.Port());
    ASSERT_TRUE(client.Connected());
    // Even rounds complete a request and odd ones leave without a word, so both ways of ending a
    // connection are run 50 times.
    if (i % 2 == 0) ExpectReply(client, Request("OPTIONS", m_url, i), OptionsReply(i));
  }
  // The server notices each departure only after the client has gone, so both numbers may lag
  // behind the loop and are polled together.
  EXPECT_TRUE(WaitFor([&] {
    return m_server.ConnectionCount() == 0 && OpenDescriptors() <= descriptorsBefore;
  })) << m_server.ConnectionCount()
      << " connections, " << OpenDescriptors() << " descriptors (before " << descriptorsBefore << ")";
  Client client(m_server.Port());
  ExpectReply(client, Request("OPTIONS", m_url, 1), OptionsReply(1));
}

// Stop meets three kinds of connection: one that never sent anything, one in the middle of a
// header, and one that plays. Only the last is known to the hooks, hence a single removal.
TEST_F(RtspServerTest, StopEndsEveryConnection) {
  Client idle(m_server.Port());
  Client halfway(m_server.Port());
  Client playing(m_server.Port());
  halfway.SendRaw("OPTIONS " + m_url + " RTSP/1.0\r\nCSe");
  ExpectReply(playing, Request("SETUP", m_url, 1, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"),
              "RTSP/1.0 200 OK\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
              "server_port=6970-6971;ssrc=-1985229329\r\nSession: 1234;timeout=60\r\n\r\n");
  ExpectReply(playing, Request("PLAY", m_url, 2), Ok(2));
  // Connecting succeeds as soon as the system queues the connection. Without this wait, Stop might
  // run before the server has accepted all three.
  ASSERT_TRUE(WaitFor([&] { return m_server.ConnectionCount() == 3; }));

  m_server.Stop();
  // Read at once and without WaitFor, because Stop may return only when each connection has ended.
  EXPECT_EQ(m_server.ConnectionCount(), 0u);
  EXPECT_EQ(m_hooks.RemovesOfPlaying(), 1);
  for (Client* client : {&idle, &halfway, &playing}) ExpectClosedWithoutReply(*client);
  Client late(m_server.Port());
  EXPECT_FALSE(late.Connected());
}

TEST_F(RtspServerTest, StartsAgainAfterStop) {
  m_server.Stop();
  // The new start may get another port, so the client asks Port() again. m_url still names the old
  // one, which does no harm here as the OPTIONS reply does not contain the URL.
  ASSERT_EQ(m_server.Start(0), RtspServer::StartResult::kOk);
  Client client(m_server.Port());
  ExpectReply(client, Request("OPTIONS", m_url, 1), OptionsReply(1));
}

// The fixture's server holds the port, and the second server must report the failure as a result
// the caller can tell from success.
TEST_F(RtspServerTest, APortInUseCannotBeBound) {
  FakeHooks otherHooks;
  RtspServer other(&otherHooks);
  EXPECT_EQ(other.Start(m_server.Port()), RtspServer::StartResult::kBindFailed);
}

TEST_F(RtspServerTest, PrintsRequestsAndPointsOutOnlyTheFirstVlcClient) {
  const std::string vlc = "User-Agent: LibVLC/3.0.18 (LIVE555 Streaming Media v2022.10.01)\r\n";
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) {
    Client client(m_server.Port());
    client.SendRaw("OPTIONS " + m_url + " RTSP/1.0\r\nCSeq: 2\r\n" + vlc + "\r\n");
    EXPECT_EQ(client.ReadBytes(OptionsReply(2).size()), OptionsReply(2));
  }
  // The result is kept and asserted only after the capture has ended. An ASSERT here would leave
  // the test with standard output still redirected.
  bool settled = WaitFor([&] { return m_server.ConnectionCount() == 0; });
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(settled);
  std::string request =
      "request=<<\nOPTIONS " + m_url + " RTSP/1.0\r\nCSeq: 2\r\n" + vlc.substr(0, vlc.size() - 2) + "\n>>\n";
  size_t first = printed.find(request);
  ASSERT_NE(first, std::string::npos) << printed;
  // Starting one character after the first match finds the second client's request, so both were
  // printed although the VLC note appears once.
  EXPECT_NE(printed.find(request, first + 1), std::string::npos) << printed;
  size_t vlcNote = printed.find("\t*** VLC\n");
  EXPECT_NE(vlcNote, std::string::npos) << printed;
  // The two clients used separate connections, so the server as a whole has to remember that the
  // note was printed.
  EXPECT_EQ(printed.find("\t*** VLC", vlcNote + 1), std::string::npos) << printed;
  EXPECT_NE(printed.find("Close connection\n"), std::string::npos) << printed;
}

}  // namespace
}  // namespace orbelle
