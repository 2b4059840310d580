// TCP delivery against a scripted loopback server: the media link's set-up, records split
// across reads, the camera map, the fallbacks to UDP and the replacement of a silent link.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "Vennet/scripted_peer.h"
#include "VideoTcpTask.h"
#include "stream_peer.h"
#include "vennet/Vennet.h"

namespace {

using streampeer::Config;
using streampeer::MediaPacket;
using streampeer::Peer;
using streampeer::RecordBytes;
using streampeer::Session;
using streampeer::SinkLog;
using Bytes = std::vector<uint8_t>;

VennetTimings StreamTimings() {
  VennetTimings t;
  t.replyWaitMsec = 1500;
  t.tcpLinkTimeoutMsec = 2000;
  t.startupSettleMsec = 100;
  return t;
}

const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new streampeer::StreamEnvironment(StreamTimings()));

Config TcpServer(uint32_t linkId) {
  Config c;
  c.linkId = linkId;
  return c;
}

// A packet carrying the marker bytes in its payload, as parity and audio packets can.
Bytes PacketWithMarkerInside(uint16_t seq, uint32_t size, uint32_t at) {
  Bytes p = MediaPacket(seq, size);
  p[at] = 0x00;
  p[at + 1] = 0x00;
  p[at + 2] = 0x00;
  p[at + 3] = 0xFF;
  return p;
}

class TcpStream : public ::testing::Test {
 protected:
  void SetUp() override { SinkLog::Take(); }
  static Vennet* Vn() { return Vennet::GetInstance(); }
  static bool WaitDeliveries(size_t n, int msec = 3000) {
    return Peer::WaitUntil([n] { return SinkLog::Count() >= n; }, msec);
  }
  static uint32_t SocketCount() {
    Vennet* vn = Vn();
    OSMutexLocker l(vn->GetUdpMutex());
    return vn->GetSocketQueue()->GetLength();
  }
  // Sends bytes in pieces of the given sizes (cycled), pausing so each lands in its own read.
  static void SendInPieces(Peer& peer, const Bytes& bytes, std::initializer_list<size_t> sizes) {
    std::vector<size_t> cuts(sizes);
    size_t pos = 0;
    for (size_t i = 0; pos < bytes.size(); ++i) {
      const size_t n = std::min(cuts[i % cuts.size()], bytes.size() - pos);
      ASSERT_TRUE(peer.SendMedia(Bytes(bytes.begin() + pos, bytes.begin() + pos + n)));
      pos += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(TcpStream, MediaLinkCarriesEachChannelToItsPlayer) {
  Session s(TcpServer(7), VN_CONNECT_TCP, {201, 202});
  ASSERT_TRUE(s.ok) << s.connectResult;

  EXPECT_EQ(Vn()->QorAssignPlayer(201, 4), 0);
  ASSERT_EQ(s.peer.MediaConnections(), 1);
  const auto media = s.peer.MediaLines();
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].keyword, "SEVERNAME");
  EXPECT_EQ(media[0].text, "7");
  ASSERT_EQ(s.peer.Commands("CHANNEL").size(), 1u);
  EXPECT_EQ(s.peer.Commands("CHANNEL")[0].text, "201 port 0");
  EXPECT_EQ(s.peer.Commands("START").at(0).text, "201");
  EXPECT_EQ(SocketCount(), 0u);

  // A second channel shares the link.
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(202, 5), 0);
  EXPECT_EQ(s.peer.MediaConnections(), 1);
  EXPECT_EQ(s.peer.Commands("CHANNEL").at(1).text, "202 port 0");

  // Records of both channels and of one nobody asked for, cut at awkward places.
  std::vector<std::pair<int32_t, Bytes>> sent = {
      {201, MediaPacket(1, 40)}, {202, PacketWithMarkerInside(2, 1056, 300)}, {0x30303, MediaPacket(3, 60)},
      {201, MediaPacket(4, 17)}, {202, PacketWithMarkerInside(5, 200, 20)},   {201, MediaPacket(6, 2041)},
  };
  Bytes stream;
  for (const auto& [channel, packet] : sent) {
    const Bytes r = RecordBytes(packet, channel);
    stream.insert(stream.end(), r.begin(), r.end());
  }
  SendInPieces(s.peer, stream, {13, 700, 1, 64, 2048});
  ASSERT_TRUE(WaitDeliveries(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), 5u);
  size_t g = 0;
  for (const auto& [channel, packet] : sent) {
    if (channel == 0x30303) continue;
    EXPECT_EQ(got[g].player, channel == 201 ? 4 : 5) << g;
    EXPECT_EQ(got[g].bytes, packet) << g;
    ++g;
  }

  // Moving a channel to another player; assigning a channel already on the link does the same.
  EXPECT_EQ(Vn()->UpdatePlayerIdx(202, 5, 9), 0);
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(201, 11), 0);
  EXPECT_EQ(s.peer.Commands("CHANNEL").size(), 2u);
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(7, 30), 202)));
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(8, 30), 201)));
  ASSERT_TRUE(WaitDeliveries(2));
  got = SinkLog::Take();
  EXPECT_EQ(got[0].player, 9);
  EXPECT_EQ(got[1].player, 11);

  // Ending a channel sends QUIT and stops its records; a second end finds nothing to do.
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(201, -1), 0);
  ASSERT_EQ(s.peer.Commands("QUIT").size(), 1u);
  EXPECT_EQ(s.peer.Commands("QUIT")[0].text, "201");
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(201, -1), 0);
  EXPECT_EQ(s.peer.Commands("QUIT").size(), 1u);
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(9, 30), 201)));
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(10, 30), 202)));
  ASSERT_TRUE(WaitDeliveries(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  got = SinkLog::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, MediaPacket(10, 30));
  EXPECT_EQ(s.peer.MediaConnections(), 1);
}

// A frame of 2086 bytes travels as two full pieces and a 2-byte last piece (a 16-byte
// packet), followed by its parity; a bare 12-byte packet may come too. Each short packet
// ends at its own marker: nothing is glued to the record after it.
TEST_F(TcpStream, ShortPacketsArriveWholeAndApart) {
  Session s(TcpServer(7), VN_CONNECT_TCP, {201});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer(201, 4), 0);

  const std::vector<Bytes> sent = {
      MediaPacket(1, 1056), MediaPacket(2, 1056), MediaPacket(3, 16), PacketWithMarkerInside(4, 1056, 600),
      MediaPacket(5, 12),   MediaPacket(6, 300),  MediaPacket(7, 14), MediaPacket(8, 40),
  };
  Bytes stream;
  for (const Bytes& packet : sent) {
    const Bytes r = RecordBytes(packet, 201);
    stream.insert(stream.end(), r.begin(), r.end());
  }
  SendInPieces(s.peer, stream, {1100, 5, 2048, 30});
  ASSERT_TRUE(WaitDeliveries(sent.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].player, 4) << i;
    EXPECT_EQ(got[i].bytes, sent[i]) << "packet " << i << " of " << sent[i].size() << " bytes";
  }
}

TEST_F(TcpStream, FirstFrameSentRightAtStartIsDelivered) {
  // The server starts streaming as soon as it accepts START; the key frame it sends before
  // its reply must not be dropped for a channel the link does not know yet.
  Config cfg = TcpServer(7);
  const Bytes keyFrame = MediaPacket(1, 900);
  cfg.mediaOnStart = RecordBytes(keyFrame, 201);
  Session s(cfg, VN_CONNECT_TCP, {201});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(201, 3), 0);
  ASSERT_TRUE(WaitDeliveries(1));
  const auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].player, 3);
  EXPECT_EQ(got[0].bytes, keyFrame);
}

TEST_F(TcpStream, RefusedStartLeavesTheChannelOffTheLink) {
  Session s(TcpServer(7), VN_CONNECT_TCP, {201, 202});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(202, 5), 0);  // brings the link up
  s.peer.SetReply("START", 5);                      // 530
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(201, 4), -2);
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(1, 30), 201)));
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(2, 30), 202)));
  ASSERT_TRUE(WaitDeliveries(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].player, 5);
  EXPECT_EQ(got[0].bytes, MediaPacket(2, 30));
}

TEST_F(TcpStream, ServerWithoutLinkIdGetsUdpDelivery) {
  Session s(TcpServer(0), VN_CONNECT_TCP, {211});
  ASSERT_TRUE(s.ok) << s.connectResult;
  EXPECT_EQ(Vn()->QorAssignPlayer(211, 2), 0);
  const auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 1u);
  const int port = Peer::PortOf(channels[0]);
  EXPECT_GE(port, 6970);
  EXPECT_EQ(s.peer.MediaConnections(), 0);
  EXPECT_EQ(SocketCount(), 1u);
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(1, 80)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 2);
  // Moving the player follows the UDP socket even though the server asked for TCP.
  EXPECT_EQ(Vn()->UpdatePlayerIdx(211, 2, 6), 0);
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(2, 80)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 6);
  EXPECT_EQ(Vn()->QorAssignPlayer(211, -1), 0);
  EXPECT_EQ(s.peer.Commands("QUIT").size(), 1u);
  EXPECT_EQ(SocketCount(), 0u);
}

struct Fallback {
  const char* name;
  bool mediaListener;
  bool userOnSevername;
};

void PrintTo(const Fallback& f, std::ostream* os) {
  *os << f.name;
}

class TcpFallback : public TcpStream, public ::testing::WithParamInterface<Fallback> {};

TEST_P(TcpFallback, FailedLinkSetUpFallsBackToUdp) {
  Config c = TcpServer(5);
  c.mediaListener = GetParam().mediaListener;
  c.userOnSevername = GetParam().userOnSevername;
  Session s(c, VN_CONNECT_TCP, {221});
  ASSERT_TRUE(s.ok) << s.connectResult;

  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(221, 3), 0);
  const auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 1u);
  const int port = Peer::PortOf(channels[0]);
  EXPECT_GE(port, 6970) << "the UDP delivery names a real port";
  EXPECT_EQ(SocketCount(), 1u);
  EXPECT_EQ(Vn()->FindTcpLink(s.serverId), nullptr);
  if (GetParam().mediaListener) {
    // The half-made link is closed again.
    EXPECT_TRUE(Peer::WaitUntil([&] { return s.peer.MediaClosedByClient() == 1; }, 3000));
  }
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(1, 50)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 3);

  // Without a link, ending the channel goes the UDP way.
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(221, -1), 0);
  EXPECT_EQ(s.peer.Commands("QUIT").size(), 1u);
  EXPECT_EQ(SocketCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SetUp, TcpFallback,
                         ::testing::Values(Fallback{"MediaPortRefuses", false, true},
                                           Fallback{"NoUserNotice", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel that fell back to UDP while the link could not be set up keeps streaming there
// once a later channel brings the link up; it still moves with its player and ends.
TEST_F(TcpStream, ChannelThatFellBackToUdpIsStillReleasedOnceALinkExists) {
  Config c = TcpServer(5);
  c.userOnSevername = false;
  Session s(c, VN_CONNECT_TCP, {251, 252});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer(251, 1), 0);
  ASSERT_EQ(SocketCount(), 1u) << "fell back to UDP";
  const int port = Peer::PortOf(s.peer.Commands("CHANNEL").at(0));
  s.peer.SetUserOnSevername(true);
  ASSERT_EQ(Vn()->QorAssignPlayer(252, 2), 0);
  ASSERT_NE(Vn()->FindTcpLink(s.serverId), nullptr);

  EXPECT_EQ(Vn()->UpdatePlayerIdx(251, 1, 3), 0);
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(1, 50)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 3);

  EXPECT_EQ(Vn()->QorAssignPlayer(251, -1), 0);
  ASSERT_EQ(s.peer.Commands("QUIT").size(), 1u);
  EXPECT_EQ(s.peer.Commands("QUIT")[0].text, "251");
  EXPECT_EQ(SocketCount(), 0u);
  EXPECT_EQ(Vn()->QorAssignPlayer(252, -1), 0);
  ASSERT_EQ(s.peer.Commands("QUIT").size(), 2u);
  EXPECT_EQ(s.peer.Commands("QUIT")[1].text, "252");
}

TEST_F(TcpStream, RecordLongerThanTheBufferEndsTheLink) {
  Session s(TcpServer(3), VN_CONNECT_TCP, {241, 242});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(241, 1), 0);
  ASSERT_EQ(s.peer.MediaConnections(), 1);

  ASSERT_TRUE(s.peer.SendMedia(Bytes(2100, 0x42)));
  EXPECT_TRUE(Peer::WaitUntil([&] { return s.peer.MediaClosedByClient() == 1; }, 3000));
  EXPECT_TRUE(Peer::WaitUntil([&] { return Vn()->FindTcpLink(s.serverId) == nullptr; }, 3000));
  EXPECT_EQ(SinkLog::Count(), 0u);

  // The next assignment sets up a fresh link.
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(242, 2), 0);
  EXPECT_EQ(s.peer.MediaConnections(), 2);
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(1, 40), 242)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 2);
}

TEST_F(TcpStream, SilentLinkIsReplacedAndItsChannelsAssignedAgain) {
  Session s(TcpServer(9), VN_CONNECT_TCP, {231, 232});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(231, 1), 0);
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(232, 2), 0);
  ASSERT_EQ(s.peer.MediaConnections(), 1);
  ASSERT_NE(Vn()->FindTcpLink(s.serverId), nullptr);

  // Nothing arrives: heartbeats go out, then after the silence limit the link is replaced
  // and both channels are asked for again on it.
  ASSERT_TRUE(Peer::WaitUntil([&] { return s.peer.Commands("START").size() >= 4; }, 20000))
      << s.peer.Commands("START").size();
  EXPECT_EQ(s.peer.MediaConnections(), 2);
  EXPECT_EQ(s.peer.MediaClosedByClient(), 1);
  const auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 4u);
  EXPECT_EQ(channels[2].text, "231 port 0");
  EXPECT_EQ(channels[3].text, "232 port 0");
  size_t heartbeats = 0, severnames = 0;
  for (const auto& l : s.peer.MediaLines()) {
    heartbeats += l.keyword == "CHB";
    severnames += l.keyword == "SEVERNAME";
  }
  EXPECT_GE(heartbeats, 1u);
  EXPECT_EQ(severnames, 2u);

  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(1, 40), 232)));
  ASSERT_TRUE(s.peer.SendMedia(RecordBytes(MediaPacket(2, 40), 231)));
  ASSERT_TRUE(WaitDeliveries(2));
  const auto got = SinkLog::Take();
  EXPECT_EQ(got[0].player, 2);
  EXPECT_EQ(got[1].player, 1);
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(231, -1), 0);
  EXPECT_EQ(Vn()->QorAssignPlayer_TCP(232, -1), 0);
}

// The facade goes with its media links: each is closed, none is left for the task thread it
// no longer has. A facade asked for afterwards serves the tests that follow.
TEST_F(TcpStream, ReleasingTheFacadeClosesItsMediaLinks) {
  Session s(TcpServer(3), VN_CONNECT_TCP, {261});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(261, 1), 0);
  ASSERT_EQ(s.peer.MediaConnections(), 1);
  Vennet::ReleaseInstance();
  EXPECT_TRUE(Peer::WaitUntil([&] { return s.peer.MediaClosedByClient() == 1; }, 3000));
  Vennet::GetInstance()->SetRTPStreamSinkFunc(&SinkLog::Sink);
}

// A silent link's replacement runs on a thread of its own, pausing twice for 2 s; releasing
// the facade meanwhile ends that thread, which never touches the facade afterwards (the
// sanitizer run shows any use after the release).
TEST_F(TcpStream, ReleasingTheFacadeEndsALinkReplacementUnderWay) {
  Session s(TcpServer(9), VN_CONNECT_TCP, {271});
  ASSERT_TRUE(s.ok) << s.connectResult;
  peer::LogCapture log;
  ASSERT_EQ(Vn()->QorAssignPlayer_TCP(271, 1), 0);
  ASSERT_TRUE(log.WaitFor("silent for", 10000));
  Vennet::ReleaseInstance();
  const size_t channels = s.peer.Commands("CHANNEL").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));  // past both pauses
  EXPECT_EQ(s.peer.Commands("CHANNEL").size(), channels) << "a channel was asked for after the release";
  Vennet::GetInstance()->SetRTPStreamSinkFunc(&SinkLog::Sink);
}

}  // namespace
