// The control link keeps serving replies: right after a heartbeat went out, and while
// another server has stopped reading what the client sends it. A line goes out whole or its
// caller hears that it did not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Vennet/scripted_peer.h"
#include "Vennet/stream_peer.h"
#include "vennet/Vennet.h"

namespace {

const ::testing::Environment* const kReleaseAtExit =
    ::testing::AddGlobalTestEnvironment(new peer::ReleaseAtExit);

using peer::ControlPeer;
using peer::InfoPeer;
using streampeer::Peer;
using streampeer::Session;

// The waits for a reply are far above what a reply takes, yet below the 5 s between a
// heartbeat and its resend check.
VennetTimings Timings(int64_t heartbeatMsec) {
  VennetTimings t;
  t.startupSettleMsec = 20;
  t.replyWaitMsec = 3000;
  t.heartbeatMsec = heartbeatMsec;
  return t;
}

// A command line of about 2000 bytes: 30 parameters of 60 characters.
std::string LongLine(int seq) {
  std::string line = "TUARTDAT " + std::to_string(seq) + ", 10";
  for (int i = 0; i < 30; ++i) line += " " + std::string(60, char('a' + i % 26));
  return line + "\r\n";
}

// A logged-in server that reads nothing more after the login; it keeps sending the client
// replies nobody waits for (each one makes the client look at its pending commands).
class DeafServer {
 public:
  DeafServer() : fInfo(InfoPeer::Answer("Deaf", 0)) {
    const int infoPort = fInfo.Port();
    fCtl.Run([this, infoPort](ControlPeer& p) {
      if (!p.AnswerLogin(infoPort)) return;
      while (!fStop) {
        p.Send("200 999999, Command OK\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~DeafServer() { Stop(); }
  uint16_t Port() const { return fCtl.Port(); }
  // Stops talking and reads everything the client sent after the login, until it closes or
  // goes quiet; returns the lines read and leaves a cut line in Pending().
  std::vector<std::string> Drain() {
    Stop();
    std::vector<std::string> lines;
    for (std::string l = fCtl.ReadLine(1000); !l.empty(); l = fCtl.ReadLine(1000)) lines.push_back(l);
    return lines;
  }
  const std::string& Pending() const { return fCtl.Pending(); }
  bool Closed() const { return fCtl.Closed(); }

 private:
  void Stop() {
    fStop = true;
    fCtl.Join();
  }
  InfoPeer fInfo;
  ControlPeer fCtl;
  std::atomic<bool> fStop{false};
};

// Sends long lines to the deaf server until one is refused; the first refusal's result.
int SendUntilRefused(Vennet* vn, int32_t serverId, const std::atomic<bool>& stop) {
  for (int i = 0; i < 100000 && !stop; ++i) {
    const int r = vn->QorSendEvent(serverId, LongLine(1000 + i).c_str());
    if (r != 0) return r;
  }
  return 0;
}

class ControlLinkTest : public ::testing::Test {
 protected:
  static Vennet* Vn() { return Vennet::GetInstance(); }
};

TEST_F(ControlLinkTest, AssignmentRightAfterAHeartbeatIsAnswered) {
  Vennet::SetTimingsForTest(Timings(400));
  Session s({}, VN_CONNECT_UDP, {301});
  ASSERT_TRUE(s.ok) << s.connectResult;
  for (size_t heartbeats = 1; heartbeats <= 2; ++heartbeats) {
    SCOPED_TRACE("after heartbeat " + std::to_string(heartbeats));
    ASSERT_TRUE(Peer::WaitUntil([&] { return s.peer.Commands("CHB").size() >= heartbeats; }, 5000));
    EXPECT_EQ(Vn()->QorAssignPlayer_UDP(301, 1), 0);
    EXPECT_EQ(Vn()->QorAssignPlayer_UDP(301, -1), 0);
  }
  EXPECT_EQ(s.peer.Commands("QUIT").size(), 2u);
}

TEST_F(ControlLinkTest, LineWithoutRoomIsRefusedAndACutLineEndsTheSession) {
  Vennet::SetTimingsForTest(Timings(120000));
  DeafServer deaf;
  tagServerInfo info{};
  ASSERT_EQ(Vn()->Connect("127.0.0.1", deaf.Port(), "admin", "pw", &info, VN_CONNECT_UDP), 0);
  std::atomic<bool> stop{false};
  EXPECT_EQ(SendUntilRefused(Vn(), info.id, stop), VN_CMDFAIL);

  // Every line the server got is whole. Part of a line can only be the last thing on the
  // link: the session that sent it closed the link at once and ended.
  const std::vector<std::string> lines = deaf.Drain();
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) ASSERT_EQ(l + "\r\n", LongLine(peer::SeqOf(l))) << l;
  if (deaf.Pending().empty()) {
    Vn()->DisconnectServer(info.id);
    return;
  }
  EXPECT_TRUE(deaf.Closed()) << "more followed the cut line " << deaf.Pending();
  EXPECT_TRUE(Peer::WaitUntil(
      [&] {
        Server* server = Vn()->GetServerPool()->Resolve(info.id);
        Vn()->GetServerPool()->Release(server);
        return server == nullptr;
      },
      3000))
      << "the session goes on after a cut line";
}

TEST_F(ControlLinkTest, ServerThatStopsReadingDoesNotHoldUpAnother) {
  Vennet::SetTimingsForTest(Timings(120000));
  DeafServer deaf;
  tagServerInfo info{};
  ASSERT_EQ(Vn()->Connect("127.0.0.1", deaf.Port(), "admin", "pw", &info, VN_CONNECT_UDP), 0);
  Session other({}, VN_CONNECT_UDP, {311});
  ASSERT_TRUE(other.ok) << other.connectResult;

  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread filler([&] {
    SendUntilRefused(Vn(), info.id, stop);
    done = true;
  });
  // Assignments on the other server, each waiting for two replies, go on for as long as the
  // first server's send buffer is being filled, and a few rounds more.
  int rounds = 0;
  int failures = 0;
  for (; rounds < 300 && (!done || rounds < 10); ++rounds) {
    failures += Vn()->QorAssignPlayer_UDP(311, 1) != 0;
    failures += Vn()->QorAssignPlayer_UDP(311, -1) != 0;
  }
  stop = true;
  filler.join();
  EXPECT_EQ(failures, 0) << "in " << rounds << " rounds";
  deaf.Drain();
  Vn()->DisconnectServer(info.id);
}

}  // namespace
