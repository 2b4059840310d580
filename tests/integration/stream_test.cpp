// Live streams from the simulator to the RTP sink, over UDP (one socket per channel) and over
// the server's TCP media link: every packet sent arrives, in order and intact, at the player
// the channel is assigned to.
#include <algorithm>

#include "integration/sim_fixture.h"

namespace {

using namespace itest;

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

// Packets the server had sent when the stream was cut may still be on their way and are
// dropped with the socket or the channel's mapping; anything beyond that is a loss.
constexpr uint64_t kInFlight = 3;

const uint32_t kWord = qorsim::ChannelWord(kCam10, 0);

std::vector<qorsim::StreamInfo> StreamsOf(qorsim::Simulator* sim, uint32_t word = kWord) {
  std::vector<qorsim::StreamInfo> out;
  for (const qorsim::StreamInfo& s : sim->Streams())
    if (s.channelWord == word) out.push_back(s);
  return out;
}

bool Running(qorsim::Simulator* sim, uint32_t word) {
  for (const qorsim::StreamInfo& s : StreamsOf(sim, word))
    if (s.running) return true;
  return false;
}

class StreamTest : public SimTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Sink::Get().Clear();
  }
  bool Tcp() const { return GetParam() == VN_CONNECT_TCP; }

  // Logged in with the directory fetched, so the link knows the channel's camera.
  int32_t Ready(qorsim::Simulator* sim) {
    const int32_t server = Login(sim, GetParam());
    if (server != 0) FetchDirectory(server);
    return server;
  }
};

// Sequence numbers of the packets, checked to run 0, 1, 2, ... with every packet intact and
// carrying its own frame.
void ExpectCompleteRun(const std::vector<Packet>& packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_EQ(packets[i].seq, uint16_t(i)) << "lost, duplicated or reordered";
    EXPECT_EQ(packets[i].frame, uint32_t(i));
    EXPECT_TRUE(packets[i].intact);
    EXPECT_TRUE(packets[i].type >= 2 && packets[i].type <= 9) << packets[i].type;
  }
}

TEST_P(StreamTest, EveryPacketSentReachesThePlayer) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Ready(sim), 0);
  const int player = 3;
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), player), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(player) >= 20; }));

  const std::vector<qorsim::StreamInfo> streams = StreamsOf(sim, kWord);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].overTcp, Tcp());
  if (!Tcp()) {
    EXPECT_EQ(streams[0].destAddress, "127.0.0.1");
    EXPECT_GE(streams[0].destPort, 6970);
    EXPECT_LE(streams[0].destPort, 20000);
  }

  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Running(sim, kWord); })) << "the server still streams";
  const uint64_t sent = sim->PacketsSent(kWord);
  WaitUntil([&] { return Sink::Get().Count(player) >= sent; }, 1000);
  const std::vector<Packet> got = Sink::Get().Of(player);
  EXPECT_LE(got.size(), sent);
  EXPECT_LE(sent - got.size(), kInFlight) << sent << " sent, " << got.size() << " delivered";
  ExpectCompleteRun(got);
  EXPECT_EQ(Sink::Get().Players(), std::vector<int32_t>{player}) << "packets reached another player";

  // Releasing again finds nothing to stop and does not disturb the server.
  const size_t lines = sim->AllReceivedLines().size();
  EXPECT_EQ(vn->QorAssignPlayer(int32_t(kWord), -1), 0);
  EXPECT_EQ(sim->AllReceivedLines().size(), lines);
}

TEST_P(StreamTest, TwoChannelsKeepTheirPlayers) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Ready(sim), 0);
  const uint32_t other = qorsim::ChannelWord(kCam11, 0);
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 5), 0);
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(other), 6), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(5) >= 10 && Sink::Get().Count(6) >= 10; }));
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), -1), 0);
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(other), -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Running(sim, kWord) && !Running(sim, other); }));
  WaitUntil(
      [&] {
        return Sink::Get().Count(5) >= sim->PacketsSent(kWord) &&
               Sink::Get().Count(6) >= sim->PacketsSent(other);
      },
      1000);
  for (auto [word, player] : {std::pair{kWord, 5}, std::pair{other, 6}}) {
    SCOPED_TRACE("player " + std::to_string(player));
    const std::vector<Packet> got = Sink::Get().Of(player);
    EXPECT_LE(sim->PacketsSent(word) - got.size(), kInFlight);
    ExpectCompleteRun(got);
  }
}

TEST_P(StreamTest, UpdatePlayerIdxMovesTheStream) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Ready(sim), 0);
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 7), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(7) >= 5; }));
  const size_t linesBefore = sim->AllReceivedLines().size();
  ASSERT_EQ(vn->UpdatePlayerIdx(int32_t(kWord), 7, 8), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(8) >= 5; }));
  const size_t oldCount = Sink::Get().Count(7);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(8) >= 15; }));
  EXPECT_EQ(Sink::Get().Count(7), oldCount) << "the old player still receives";
  // Moving is the client's business: the server was not asked anything.
  for (size_t i = linesBefore; i < sim->AllReceivedLines().size(); ++i)
    EXPECT_EQ(sim->AllReceivedLines()[i].rfind("CHB", 0), 0u) << sim->AllReceivedLines()[i];

  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Running(sim, kWord); }));
  const uint64_t sent = sim->PacketsSent(kWord);
  WaitUntil([&] { return Sink::Get().Count(7) + Sink::Get().Count(8) >= sent; }, 1000);
  // Together the two players saw one unbroken run, the old one first.
  std::vector<Packet> all = Sink::Get().Of(7);
  const std::vector<Packet> moved = Sink::Get().Of(8);
  all.insert(all.end(), moved.begin(), moved.end());
  EXPECT_LE(sent - all.size(), kInFlight);
  ExpectCompleteRun(all);

  EXPECT_EQ(vn->UpdatePlayerIdx(0x00630063, 1, 2), -1) << "unknown camera";
}

TEST_P(StreamTest, ReleasedChannelCanBeAssignedAgain) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Ready(sim), 0);
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 9), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(9) >= 5; }));
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Running(sim, kWord); }));
  WaitUntil([&] { return Sink::Get().Count(9) >= sim->PacketsSent(kWord); }, 1000);
  const size_t first = Sink::Get().Count(9);

  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 10), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(10) >= 5; }));
  EXPECT_EQ(Sink::Get().Count(9), first) << "the released player receives again";
  const std::vector<Packet> again = Sink::Get().Of(10);
  EXPECT_EQ(again.front().seq, 0) << "a new stream starts from its first packet";
  EXPECT_TRUE(Running(sim, kWord));
}

// A channel the server does not have is refused and leaves nothing behind.
TEST_P(StreamTest, UnknownChannelIsNotStreamed) {
  qorsim::Simulator* sim = StartSim();
  ASSERT_NE(Ready(sim), 0);
  const uint32_t missing = qorsim::ChannelWord(kCam11, 3);
  // The server's refusal of CHANNEL comes back whichever way the server delivers.
  EXPECT_NE(vn->QorAssignPlayer(int32_t(missing), 11), 0) << "a refused channel is reported";
  EXPECT_TRUE(StreamsOf(sim, missing).empty());
  if (!Tcp()) {
    EXPECT_EQ(vn->UpdatePlayerIdx(int32_t(missing), 11, 12), VN_NOTFOUND_CAMERA) << "socket left over";
  }
  EXPECT_EQ(vn->QorAssignPlayer(int32_t(qorsim::ChannelWord(99, 0)), 11), -1) << "no such camera";
}

INSTANTIATE_TEST_SUITE_P(Delivery, StreamTest, ::testing::Values(VN_CONNECT_UDP, VN_CONNECT_TCP),
                         [](const ::testing::TestParamInfo<int32_t>& p) {
                           return p.param == VN_CONNECT_UDP ? "Udp" : "Tcp";
                         });

// ---- behaviour of one delivery only ----

class UdpStreamTest : public SimTest {};

TEST_F(UdpStreamTest, KeepAlivesKeepTheStreamRunning) {
  qorsim::SimConfig cfg = SmallConfig();
  cfg.keepAliveTimeoutMs = 4000;
  qorsim::Simulator* sim = StartSim(cfg);
  const int32_t server = Login(sim, VN_CONNECT_UDP);
  ASSERT_NE(server, 0);
  FetchDirectory(server);
  Sink::Get().Clear();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 13), 0);
  // Two keep-alives go out with the assignment, the rest on the client's timer.
  auto keepAlives = [&] {
    const std::vector<qorsim::StreamInfo> s = StreamsOf(sim);
    return s.empty() ? uint64_t(0) : s.back().keepAlives;
  };
  ASSERT_TRUE(WaitUntil([&] { return keepAlives() >= 2; }));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return keepAlives() >= 5 &&
               std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5000);
      },
      12000))
      << keepAlives() << " keep-alives";
  // Well past the server's time-out, the stream still runs and still arrives.
  const std::vector<qorsim::StreamInfo> s = StreamsOf(sim);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].running);
  EXPECT_FALSE(s[0].timedOut);
  const size_t now = Sink::Get().Count(13);
  EXPECT_TRUE(WaitUntil([&] { return Sink::Get().Count(13) >= now + 5; }));
  // Every keep-alive the server had received by then was matched to this stream.
  const uint64_t received = sim->KeepAliveCount(kWord);
  EXPECT_GE(keepAlives(), received);
}

class TcpStreamTest : public SimTest {};

TEST_F(TcpStreamTest, SilentLinkIsReplacedAndTheChannelKeepsArriving) {
  VennetTimings t = FastTimings();
  t.tcpLinkTimeoutMsec = 1000;
  Vennet::SetTimingsForTest(t);
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim, VN_CONNECT_TCP);
  ASSERT_NE(server, 0);
  FetchDirectory(server);
  Sink::Get().Clear();
  ASSERT_EQ(vn->QorAssignPlayer(int32_t(kWord), 14), 0);
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(14) >= 5; }));
  auto starts = [&] {
    int n = 0;
    for (const std::string& line : sim->AllReceivedLines()) n += line.rfind("START ", 0) == 0;
    return n;
  };
  ASSERT_EQ(starts(), 1);

  sim->SetTcpMediaPaused(true);
  const size_t beforeSilence = Sink::Get().Count(14);
  // Silence for the link's time-out: the link is dropped and the channel assigned anew.
  ASSERT_TRUE(WaitUntil([&] { return starts() >= 2; }, 15000)) << "the silent link was never replaced";
  EXPECT_TRUE(sim->MediaLinkHeartbeats() >= 1) << "the link sends its heartbeat while silent";
  sim->SetTcpMediaPaused(false);

  // The channel keeps arriving on the same player over the new link. Frames made while the
  // server held its media back were dropped there, so the new run starts wherever the new
  // stream had got to, and runs on without a gap from there.
  ASSERT_TRUE(WaitUntil([&] { return Sink::Get().Count(14) >= beforeSilence + 10; }, 5000));
  const std::vector<Packet> got = Sink::Get().Of(14);
  int breaks = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].intact);
    if (got[i].seq == uint16_t(got[i - 1].seq + 1)) continue;
    ++breaks;
    EXPECT_GE(i, beforeSilence) << "a gap before the link fell silent";
  }
  EXPECT_LE(breaks, 1) << "the new link lost packets too";
  EXPECT_TRUE(Running(sim, kWord));
  int attached = 0;
  for (const qorsim::SessionInfo& s : sim->Sessions()) attached += s.connected && s.mediaLinkAttached;
  EXPECT_EQ(attached, 1);
  EXPECT_TRUE(Events::Get().Of(NET_EVENT_SERVERLOST).empty());
  EXPECT_EQ(Sink::Get().Players(), std::vector<int32_t>{14});
}

}  // namespace
