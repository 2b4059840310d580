// UDP delivery against a scripted loopback server: assignment lines, keep-alives, packets
// to the RTP sink, refusals and the socket's lifetime.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "CommonUtilitiesLib/Socket.h"
#include "UDPSocketProxy.h"
#include "Vennet/scripted_peer.h"
#include "stream_peer.h"
#include "vennet/Vennet.h"

namespace {

using streampeer::Delivery;
using streampeer::Line;
using streampeer::MediaPacket;
using streampeer::Peer;
using streampeer::Session;
using streampeer::SinkLog;

// Short timings keep the tests quick. The keep-alive test depends on the 1000 ms value: a longer
// one could push its fourth keep-alive past the 9 s it waits.
VennetTimings StreamTimings() {
  VennetTimings t;
  t.replyWaitMsec = 1500;
  t.keepAliveMsec = 1000;
  t.startupSettleMsec = 100;
  return t;
}

// A namespace-scope initialiser registers the environment before main runs the tests, as
// GoogleTest requires. GoogleTest owns the object from then on and deletes it, so nothing here
// may.
const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new streampeer::StreamEnvironment(StreamTimings()));

// Binding the port shows that no socket holds it any more.
bool UdpPortFree(int port) {
  // No SO_REUSEADDR is set, so bind fails while another socket holds the port. The probe closes
  // its own descriptor before returning, which leaves the port usable for a later assignment.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// The facade and the sink log are shared by the whole process, so a socket left over from one test
// would upset the SocketCount checks of the next. The tests therefore use channel numbers of their
// own and end what they assigned.
class UdpStream : public ::testing::Test {
 protected:
  void SetUp() override {
    SinkLog::SetHook(nullptr);
    SinkLog::Take();
  }
  // A hook may capture a test's locals by reference, and a failed ASSERT leaves the body before
  // its own reset of the hook. Clearing it here keeps such a hook from reaching the next test.
  void TearDown() override { SinkLog::SetHook(nullptr); }

  static Vennet* Vn() { return Vennet::GetInstance(); }
  // The queue length is read under the facade's UDP mutex; the locker lets go on return, so the
  // number is a snapshot.
  static uint32_t SocketCount() {
    Vennet* vn = Vn();
    OSMutexLocker l(vn->GetUdpMutex());
    return vn->GetSocketQueue()->GetLength();
  }
  // The count runs from the last SinkLog::Take, and reaching n or more is enough. A test that must
  // rule out extra packets has to compare the size of the log as well.
  static bool WaitDeliveries(size_t n, int msec = 3000) {
    return Peer::WaitUntil([n] { return SinkLog::Count() >= n; }, msec);
  }
};

TEST_F(UdpStream, AssignmentAsksForTheChannelAndDeliversEveryPacketToItsPlayer) {
  Session s({}, VN_CONNECT_UDP, {101});
  ASSERT_TRUE(s.ok) << s.connectResult;

  EXPECT_EQ(Vn()->QorAssignPlayer(101, 3), 0);
  const auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 1u);
  const int port = Peer::PortOf(channels[0]);
  // The client picks the port, so the expected text is built from the port found in the line
  // itself. The range checks below are what show that the number is a sensible one.
  EXPECT_EQ(channels[0].text, "101 port " + std::to_string(port));
  EXPECT_GE(port, 6970);
  EXPECT_LE(port, 20000);
  const auto starts = s.peer.Commands("START");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].text, "101");
  EXPECT_EQ(SocketCount(), 1u);

  // Two keep-alives right after START, from the assigned port to the camera's media port.
  ASSERT_TRUE(Peer::WaitUntil([&] { return s.peer.KeepAlives().size() >= 2; }, 2000));
  for (const std::string& k : s.peer.KeepAlives()) {
    // The sequence number is only parsed, not compared. sscanf stops counting after the third
    // number and says nothing about what follows, hence the separate check of the line ending.
    int seq = -1, session = -1, channel = -1;
    ASSERT_EQ(std::sscanf(k.c_str(), "RECVPORT %d, sessionID %d channelID %d", &seq, &session, &channel), 3)
        << k;
    EXPECT_EQ(session, 77);
    EXPECT_EQ(channel, 101);
    EXPECT_EQ(k.substr(k.size() - 2), "\r\n");
  }

  std::vector<std::vector<uint8_t>> sent;
  for (uint16_t i = 0; i < 20; ++i) {
    // Sizes spread over 17 to 2048 bytes, the remainder being at most 2031. For example i = 0
    // gives 17, i = 9 gives 17 + 1899 = 1916, and i = 10 wraps to 17 + 78 = 95.
    sent.push_back(MediaPacket(i, 17 + (i * 211) % 2032));
    ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), sent.back()));
  }
  sent.push_back(MediaPacket(20, 2048));  // the largest packet arrives whole
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), sent.back()));
  ASSERT_TRUE(WaitDeliveries(sent.size()));
  const auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].player, 3);
    EXPECT_EQ(got[i].bytes, sent[i]) << "packet " << i;
  }

  // Moving the stream to another player needs no server round trip.
  const size_t commandsBefore = s.peer.Commands().size();
  EXPECT_EQ(Vn()->UpdatePlayerIdx(101, 3, 8), 0);
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(30, 40)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 8);
  EXPECT_EQ(s.peer.Commands().size(), commandsBefore);
  EXPECT_EQ(Vn()->UpdatePlayerIdx(101, 99, 9), 0) << "found by its channel";
  EXPECT_EQ(Vn()->UpdatePlayerIdx(102, 99, 9), -1) << "no such camera";

  // Ending the stream sends QUIT and gives the port back.
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(101, -1), 0);
  const auto quits = s.peer.Commands("QUIT");
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].text, "101");
  EXPECT_EQ(SocketCount(), 0u);
  EXPECT_TRUE(UdpPortFree(port));
}

// Four keep-alives need two time-outs after the opening pair. At worst each takes 1 s plus a 2 s
// scan interval, about 6 s together, which leaves a margin in the 9 s wait.
TEST_F(UdpStream, KeepAlivesRepeatOnTheKeepAliveTimer) {
  Session s({}, VN_CONNECT_UDP, {111});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(111, 1), 0);
  // Two at the start, then one per time-out (1000 ms here; the scanner runs every 2 s at most).
  EXPECT_TRUE(Peer::WaitUntil([&] { return s.peer.KeepAlives().size() >= 4; }, 9000))
      << s.peer.KeepAlives().size();
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(111, -1), 0);
}

TEST_F(UdpStream, DatagramFromAnotherAddressIsDropped) {
  Session s({}, VN_CONNECT_UDP, {121});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(121, 2), 0);
  const int port = Peer::PortOf(s.peer.Commands("CHANNEL").at(0));

  // Another loopback address stands for a foreign host.
  const int foreign = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto intruder = MediaPacket(1, 100);
  ASSERT_EQ(
      ::sendto(foreign, intruder.data(), intruder.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
      100);
  ::close(foreign);

  // Sent after the foreign one on the same socket: once it is in, the other was judged.
  const auto genuine = MediaPacket(2, 60);
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), genuine));
  ASSERT_TRUE(WaitDeliveries(1));
  // The pause gives a wrongly accepted datagram time to show up in the log before the exact count
  // is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto got = SinkLog::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, genuine);
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(121, -1), 0);
}

TEST_F(UdpStream, DatagramsQueuedDuringDeliveryAreAllReadAndTheSocketStaysArmed) {
  Session s({}, VN_CONNECT_UDP, {131});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(131, 6), 0);
  const uint16_t port = static_cast<uint16_t>(Peer::PortOf(s.peer.Commands("CHANNEL").at(0)));

  // The first delivery holds the task until more datagrams wait on the socket.
  std::mutex m;
  std::condition_variable cv;
  bool queued = false;
  bool first = true;
  // Only the first delivery blocks. Waiting on the condition variable releases the mutex, so the
  // test thread can set the flag, and the 5 s limit frees the task thread if the test fails before
  // it does.
  SinkLog::SetHook([&] {
    std::unique_lock<std::mutex> l(m);
    if (!first) return;
    first = false;
    cv.wait_for(l, std::chrono::seconds(5), [&] { return queued; });
  });
  ASSERT_TRUE(s.peer.SendDatagram(port, MediaPacket(0, 50)));
  // The delivery must be counted while the hook still holds it: this 3 s wait is shorter than the
  // hook's 5 s. From here on the task is known to be busy, so the next 30 datagrams pile up on the
  // socket.
  ASSERT_TRUE(Peer::WaitUntil([] { return SinkLog::Count() >= 1; }, 3000));
  for (uint16_t i = 1; i <= 30; ++i) ASSERT_TRUE(s.peer.SendDatagram(port, MediaPacket(i, 50)));
  {
    // The flag changes under the mutex the hook waits with, so the wake-up cannot slip in between
    // its check and its sleep.
    std::lock_guard<std::mutex> l(m);
    queued = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitDeliveries(31));
  // The hook refers to the mutex, the flags and the condition variable of this body, so it is
  // removed before they go out of scope.
  SinkLog::SetHook(nullptr);

  // Later traffic still arrives: the socket was armed again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(s.peer.SendDatagram(port, MediaPacket(99, 50)));
  // Nothing was taken from the log since the start, so the total is 1 held + 30 queued + 1 late =
  // 32.
  ASSERT_TRUE(WaitDeliveries(32));
  const auto got = SinkLog::Take();
  for (size_t i = 0; i < 31; ++i) EXPECT_EQ(got[i].bytes, MediaPacket(static_cast<uint16_t>(i), 50)) << i;
  EXPECT_EQ(got[31].bytes, MediaPacket(99, 50));
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(131, -1), 0);
}

// One failing step of an assignment: which command gets the bad reply, and what
// QorAssignPlayer_UDP must then return. The name becomes part of the test's name, so it must be
// unique and contain only letters and digits.
struct Refusal {
  const char* name;
  const char* keyword;
  int codeIndex;  // reply code table index, or no reply
  int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class UdpRefusal : public UdpStream, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UdpRefusal, FailedStepDestroysTheSocketAndFreesItsPort) {
  const Refusal& r = GetParam();
  Session s({}, VN_CONNECT_UDP, {141});
  ASSERT_TRUE(s.ok) << s.connectResult;
  s.peer.SetReply(r.keyword, r.codeIndex);

  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(141, 2), r.expected);
  const auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 1u);
  const int port = Peer::PortOf(channels[0]);
  EXPECT_EQ(SocketCount(), 0u);
  EXPECT_TRUE(UdpPortFree(port));
  // CHANNEL goes out first and START follows only once it is accepted. A refused CHANNEL therefore
  // leaves no START, while a failed START has been sent once.
  EXPECT_EQ(s.peer.Commands("START").size(), std::string(r.keyword) == "CHANNEL" ? 0u : 1u);
  EXPECT_TRUE(s.peer.KeepAlives().empty());

  // The channel can be assigned afresh once the server agrees.
  s.peer.SetReply(r.keyword, 0);
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(141, 2), 0);
  EXPECT_EQ(SocketCount(), 1u);
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(141, -1), 0);
}

// The result depends on the reply, not on the command: 530 gives -2 for START and CHANNEL alike,
// and so does 431, while a 500 or no reply at all gives -11.
INSTANTIATE_TEST_SUITE_P(Replies, UdpRefusal,
                         ::testing::Values(Refusal{"Start530", "START", 5, -2},
                                           Refusal{"Start431", "START", 10, -2},
                                           Refusal{"StartNoReply", "START", streampeer::kNoReply, -11},
                                           Refusal{"Channel530", "CHANNEL", 5, -2},
                                           Refusal{"Channel500", "CHANNEL", 1, -11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpStream, QuitRefusedStillDropsTheSocket) {
  Session s({}, VN_CONNECT_UDP, {151});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(151, 2), 0);
  const int port = Peer::PortOf(s.peer.Commands("CHANNEL").at(0));
  // The refusal reaches the caller as -2, yet the socket is dropped and its port freed all the
  // same.
  s.peer.SetReply("QUIT", 5);
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(151, -1), -2);
  EXPECT_EQ(SocketCount(), 0u);
  EXPECT_TRUE(UdpPortFree(port));
}

TEST_F(UdpStream, SocketOfTheSamePlayerOrChannelIsReused) {
  Session s({}, VN_CONNECT_UDP, {161, 162});
  ASSERT_TRUE(s.ok) << s.connectResult;
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(161, 4), 0);
  const int port = Peer::PortOf(s.peer.Commands("CHANNEL").at(0));
  ASSERT_TRUE(Peer::WaitUntil([&] { return s.peer.KeepAlives().size() >= 2; }, 3000));

  // Same player, other channel: the server is told to send it to the same port.
  const size_t keepAlivesBefore = s.peer.KeepAlives().size();
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(162, 4), 0);
  auto channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[1].text, "162 port " + std::to_string(port));
  EXPECT_EQ(s.peer.Commands("START").back().text, "162");
  EXPECT_EQ(SocketCount(), 1u);
  // From then on the socket carries 162: its keep-alives name it.
  ASSERT_TRUE(Peer::WaitUntil([&] { return s.peer.KeepAlives().size() >= keepAlivesBefore + 2; }, 3000));
  const auto keepAlives = s.peer.KeepAlives();
  for (size_t i = keepAlivesBefore; i < keepAlives.size(); ++i)
    EXPECT_NE(keepAlives[i].find("channelID 162\r\n"), std::string::npos) << keepAlives[i];

  // Same channel, other player: again that socket.
  ASSERT_EQ(Vn()->QorAssignPlayer_UDP(162, 5), 0);
  channels = s.peer.Commands("CHANNEL");
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(Peer::PortOf(channels[2]), port);
  EXPECT_EQ(SocketCount(), 1u);

  // The reused socket keeps its player: packets still go to player 4.
  ASSERT_TRUE(s.peer.SendDatagram(static_cast<uint16_t>(port), MediaPacket(1, 30)));
  ASSERT_TRUE(WaitDeliveries(1));
  EXPECT_EQ(SinkLog::Take()[0].player, 4);
  // Ending the channel it carries now finds it, tells the server and frees the port.
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(162, -1), 0);
  ASSERT_EQ(s.peer.Commands("QUIT").size(), 1u);
  EXPECT_EQ(s.peer.Commands("QUIT")[0].text, "162");
  EXPECT_EQ(SocketCount(), 0u);
  EXPECT_TRUE(UdpPortFree(port));
}

// A platform that grants receive buffers up to 1 MiB and refuses more.
struct OneMiBBuffers {
  // The callbacks are plain functions without an object, so their state sits in function-local
  // statics. Tries and Granted are to be touched only with this mutex held.
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<int>& Tries() {
    static std::vector<int> tries;
    return tries;
  }
  static int& Granted() {
    static int granted = 0;
    return granted;
  }
  static int Set(int, int option, int bytes) {
    std::lock_guard<std::mutex> g(Lock());
    if (option != SO_RCVBUF) return 0;
    // The size is noted before it is judged, so refused sizes appear in the list too. A refusal is
    // returned as the error code itself, and Granted keeps its earlier value.
    Tries().push_back(bytes);
    if (bytes > (1 << 20)) return ENOBUFS;
    Granted() = bytes;
    return 0;
  }
  static int Get(int, int option, int* bytes) {
    std::lock_guard<std::mutex> g(Lock());
    *bytes = option == SO_RCVBUF ? Granted() : 0;
    return 0;
  }
};

TEST_F(UdpStream, SocketAsksForSixMiBOfReceiveBufferAndLogsWhatItGot) {
  Session s({}, VN_CONNECT_UDP, {181});
  ASSERT_TRUE(s.ok) << s.connectResult;
  static const SocketBufferOps kOps = {OneMiBBuffers::Set, OneMiBBuffers::Get};
  peer::LogCapture log;
  Socket::SetBufferOpsForTest(&kOps);
  // The result is kept and checked only after the real buffer calls are back, because a failing
  // ASSERT here would leave the test's functions in place for later sockets.
  const int r = Vn()->QorAssignPlayer_UDP(181, 1);
  Socket::SetBufferOpsForTest(nullptr);
  ASSERT_EQ(r, 0);
  {
    std::lock_guard<std::mutex> g(OneMiBBuffers::Lock());
    // Each refusal halves the request: 6144, 3072 and 1536 KiB exceed the 1024 KiB limit, and 768
    // KiB is the first to fit, so the search ends at the fourth try.
    EXPECT_EQ(OneMiBBuffers::Tries(), (std::vector<int>{6144 << 10, 3072 << 10, 1536 << 10, 768 << 10}));
  }
  EXPECT_TRUE(log.Contains("Only set UDP recv buf to 768.")) << log.Text();
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(181, -1), 0);
}

TEST_F(UdpStream, EndingAChannelWithoutSocketOrCameraTouchesNothing) {
  Session s({}, VN_CONNECT_UDP, {171});
  ASSERT_TRUE(s.ok) << s.connectResult;
  // Counting all commands, whatever their keyword, shows that none of the calls below reached the
  // server. The pause before the second count lets a late one arrive.
  const size_t before = s.peer.Commands().size();
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(9171, -1), 0);  // no camera, no socket
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(171, -1), 0);   // a camera, but no socket
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(0, 3), 0);      // no channel
  EXPECT_EQ(Vn()->QorAssignPlayer_UDP(9171, 3), -6);  // assigning an unknown camera
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.peer.Commands().size(), before);
  EXPECT_EQ(SocketCount(), 0u);
  // For the same unknown camera the general call answers -1, where the UDP one above answers -6.
  EXPECT_EQ(Vn()->QorAssignPlayer(9171, 3), -1);
}

}  // namespace
