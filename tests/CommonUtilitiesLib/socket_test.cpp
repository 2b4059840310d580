/*
 * Runs the TCP and UDP socket layer over real loopback connections while an event thread delivers
 * readiness reports. A typical TCP test connects a client to a plain listener, arms an event,
 * waits for the report and then transfers, checking both the layer's return number and the line it
 * wrote to the link log. Buffer sizing is tested apart from the real kernel: a fake pair of set
 * and get operations replaces the platform's and records the sizes offered. That fake and the log
 * settings are process-wide, so tests reset the fake before installing it and the fixture puts the
 * defaults back.
 */
#include "CommonUtilitiesLib/Socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "CommonUtilitiesLib/TCPSocket.h"
#include "CommonUtilitiesLib/UDPSocket.h"
#include "CommonUtilitiesLib/socket_test_support.h"

namespace {

using socktest::kLoopback;
using socktest::Recorder;
using RecordingTcp = Recorder<TCPSocket>;

constexpr uint32_t kSendRefusedAbove = 0x300000 - 0x10000;  // accepts 3 MiB - 64 KiB

// Buffer operations of a platform that refuses send buffers above a limit and remembers
// what it accepted.
struct FakeBuffers {
  std::mutex lock;
  std::map<int, std::vector<int>> tries;  // option -> sizes offered
  std::map<int, int> inForce;             // option -> accepted size
  uint32_t sendLimit = kSendRefusedAbove;
  uint32_t recvLimit = 0x500000;

  // The operations table holds plain function pointers with no context argument, so the fake's
  // state has to sit in one shared instance. It outlives a test, which is why a test calls Reset
  // before it installs the table.
  static FakeBuffers& Get() {
    static FakeBuffers f;
    return f;
  }
  void Reset(uint32_t send, uint32_t recv) {
    std::lock_guard<std::mutex> g(lock);
    tries.clear();
    inForce.clear();
    sendLimit = send;
    recvLimit = recv;
  }
  // Returns a copy made under the lock. An option that was not offered yields an empty vector,
  // which tests use to show that no sizing took place.
  std::vector<int> Tries(int option) {
    std::lock_guard<std::mutex> g(lock);
    return tries[option];
  }
  // Records the offer before judging it, so refused sizes show up in the tries as well. A refusal
  // is returned as a positive error number and leaves the accepted size alone: with a limit of
  // 0x2F0000, offering 0x300000 gives ENOBUFS, and offering 0x2F0000 next gives 0 and becomes the
  // size in force.
  static int Set(int, int option, int bytes) {
    FakeBuffers& f = Get();
    std::lock_guard<std::mutex> g(f.lock);
    f.tries[option].push_back(bytes);
    const uint32_t limit = option == SO_SNDBUF ? f.sendLimit : f.recvLimit;
    if (static_cast<uint32_t>(bytes) > limit) return ENOBUFS;
    f.inForce[option] = bytes;
    return 0;
  }
  // Reports the last accepted size, not the last one offered, and 0 when nothing has been accepted
  // since the reset.
  static int GetSize(int, int option, int* bytes) {
    FakeBuffers& f = Get();
    std::lock_guard<std::mutex> g(f.lock);
    *bytes = f.inForce[option];
    return 0;
  }
};
const SocketBufferOps kFakeOps = {FakeBuffers::Set, FakeBuffers::GetSize};

class SocketTest : public socktest::EventThreadTest {
 protected:
  // The base goes first because it starts the event thread and installs the assertion recorder.
  // Threshold 0 lets the low-level diagnostic lines into the log, which many tests search for;
  // each test gets its own directory, so lines from one cannot satisfy another.
  void SetUp() override {
    EventThreadTest::SetUp();
    ServerLinkLog().SetDirectory(fLogDir.Path());
    ServerLinkLog().SetThreshold(0);
  }
  // Undoes the process-wide settings before the base deletes the event thread and checks that no
  // assertion is left over. Sockets local to a test body are already destroyed by then.
  void TearDown() override {
    Socket::SetBufferOpsForTest(nullptr);
    ServerLinkLog().SetThreshold(5);
    EventThreadTest::TearDown();
  }
  std::string Log() { return socktest::ReadWholeFile(ServerLinkLog().TodayPath()); }
  // Matches the end of a log line, terminator included. Whatever precedes the text on that line,
  // such as a prefix, does not matter.
  bool Logged(const std::string& line) { return Log().find(line + "\r\n") != std::string::npos; }

  // A client connected to an accepted peer; non-blocking unless asked otherwise.
  void ConnectPair(RecordingTcp* client, int* peer) {
    // ASSERT macros return from this helper alone, not from the calling test, so after a failure
    // here the test carries on with its peer possibly unset.
    ASSERT_EQ(client->Open(), 0);
    const int err = client->Connect(kLoopback, fListener.Port());
    ASSERT_TRUE(err == 0 || err == 11) << err;
    EXPECT_TRUE(client->IsConnected());
    // A result of 11 means the connect is still in progress, and the socket already counts as
    // connected. Writability signals completion, so the helper waits for that report. An immediate
    // 0 needs no wait, so the number of reports so far may be 0 or more, and callers take Calls()
    // as their baseline.
    if (err == 11) {
      client->ArmEvents(EV_WR);
      ASSERT_TRUE(client->WaitForCalls(1));
    }
    *peer = fListener.Accept();
    ASSERT_GE(*peer, 0);
  }

  socktest::TempDir fLogDir;
  socktest::Listener fListener;
};

TEST_F(SocketTest, TcpRoundTripDrivenByReadiness) {
  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);
  // Baseline for the wait further down: connecting may already have produced a report, so a fixed
  // count could be met too early.
  const int calls = client.Calls();

  uint32_t sent = 0;
  ASSERT_EQ(client.Send("hello", 5, &sent), 0);
  EXPECT_EQ(sent, 5u);
  char got[16] = {};
  ASSERT_TRUE(socktest::Readable(peer, socktest::kWaitMsec));
  ASSERT_EQ(::recv(peer, got, sizeof got, 0), 5);
  EXPECT_EQ(std::string(got, 5), "hello");

  // Nothing waiting: would block, still connected.
  char buf[8];
  // The filler shows afterwards which bytes a read touched. Ten bytes are sent and four requested,
  // so "0123" lands in front of four untouched '#'; the second read then collects the remaining
  // six, and a third finds nothing and returns 11.
  std::memset(buf, '#', sizeof buf);
  uint32_t received = 0;
  EXPECT_EQ(client.Read(buf, 4, &received), 11);
  EXPECT_TRUE(client.IsConnected());

  client.ArmEvents(EV_RE);
  ASSERT_EQ(::send(peer, "0123456789", 10, 0), 10);
  ASSERT_TRUE(client.WaitForCalls(calls + 1));
  // A read never writes past the length it was given.
  ASSERT_EQ(client.Read(buf, 4, &received), 0);
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(std::string(buf, 8), "0123####");
  ASSERT_EQ(client.Read(buf, sizeof buf, &received), 0);
  EXPECT_EQ(std::string(buf, received), "456789");
  EXPECT_EQ(client.Read(buf, sizeof buf, &received), 11);

  // The buffers were sized by the first transfer and the level-5 line written.
  EXPECT_TRUE(client.AreBuffersSized());
  // Both sizes must be non-zero, but their values are left open because the real platform decides
  // them here. The fake-operations tests check exact numbers.
  const std::regex line("skt=" + std::to_string(client.GetSocketFD()) +
                        " snd_buf_size=[1-9][0-9]* rcv=[1-9][0-9]*\r\n");
  EXPECT_TRUE(std::regex_search(Log(), line)) << Log();
  ::close(peer);
}

TEST_F(SocketTest, BlockingConnectKeepsTheRemoteAddress) {
  TCPSocket client(nullptr, Socket::kBlockingSocketType);
  ASSERT_EQ(client.Open(), 0);
  ASSERT_EQ(client.Connect(kLoopback, fListener.Port()), 0);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.GetRemotePort(), fListener.Port());
  StrPtrLen* addr = client.GetRemoteAddrStr();
  // Built from pointer and length, so the check does not depend on a terminator. The next line
  // requires a second call to hand back the same StrPtrLen object.
  EXPECT_EQ(std::string(addr->Ptr, addr->Len), "127.0.0.1");
  EXPECT_EQ(client.GetRemoteAddrStr(), addr);
  int peer = fListener.Accept();
  EXPECT_GE(peer, 0);
  ::close(peer);
}

TEST_F(SocketTest, PeerCloseEndsTheConnectionForReadAndSend) {
  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);
  const int calls = client.Calls();
  client.ArmEvents(EV_RE);
  ::close(peer);
  ASSERT_TRUE(client.WaitForCalls(calls + 1));  // a close is a read report too

  char buf[16];
  uint32_t received = 0;
  // A receive of 0 bytes is the peer's orderly close. The layer turns it into 1002 and drops the
  // connected state, so the later Send and Read fail on that state check and log a different line
  // from this first one.
  EXPECT_EQ(client.Read(buf, sizeof buf, &received), 1002);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(Logged("Socket::Read:recv 0 char."));

  uint32_t sent = 0;
  EXPECT_EQ(client.Send("x", 1, &sent), 1002);
  EXPECT_TRUE(Logged("Socket::Send:fState is not connected."));
  EXPECT_EQ(client.Read(buf, sizeof buf, &received), 1002);
  EXPECT_TRUE(Logged("Socket::Read:fState is not connected."));
}

TEST_F(SocketTest, PeerResetMakesSendFailWithBrokenPipe) {
  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);
  const int calls = client.Calls();
  client.ArmEvents(EV_RE);
  linger hard{1, 0};  // close with a reset
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(peer);
  ASSERT_TRUE(client.WaitForCalls(calls + 1));

  uint32_t sent = 0;
  // The first send after the reset reports the error itself and clears the connected state. The
  // second send gets 1002 from the state check instead.
  EXPECT_EQ(client.Send("x", 1, &sent), 32);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_TRUE(Logged("Socket::Send:theErr is 32."));
  EXPECT_EQ(client.Send("x", 1, &sent), 1002);
}

TEST_F(SocketTest, SendThatWouldBlockReturns11AndStaysConnected) {
  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);  // the peer never reads
  std::vector<char> chunk(256 * 1024, 'a');
  int err = 0;
  uint64_t total = 0;
  // Keeps sending until the buffers of both ends are full. The cap of 2000 rounds of 256 KiB, 500
  // MiB in total, ends the loop should a send never block. Sends may be partial, so the total adds
  // up what was reported as sent.
  for (int i = 0; i < 2000 && err == 0; ++i) {
    uint32_t sent = 0;
    err = client.Send(chunk.data(), static_cast<uint32_t>(chunk.size()), &sent);
    if (err == 0) total += sent;
  }
  EXPECT_EQ(err, 11);
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(client.IsConnected());
  // Would-block is normal flow control: it must neither write an error line nor end the
  // connection.
  EXPECT_EQ(Log().find("Socket::Send:theErr"), std::string::npos);
  ::close(peer);
}

// Covers both orders of first transfer. Whichever call comes first meets the real error and
// disconnects; the other then finds the state cleared and returns 1002.
TEST_F(SocketTest, ConnectToARefusingPortCountsAsConnectedUntilFirstTransfer) {
  struct Case {
    const char* name;
    uint32_t type;
    int connectResult;
    bool readFirst;
  };
  const Case cases[] = {
      // Non-blocking: in progress; the refusal arrives as a report, then shows in Read.
      {"non-blocking", Socket::kNonBlockingSocketType, 11, true},
      // Blocking: refused at once (Winsock's number), yet still marked connected.
      {"blocking", Socket::kBlockingSocketType, 10061, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTcp client(nullptr, c.type);
    ASSERT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Connect(kLoopback, socktest::RefusingPort()), c.connectResult);
    EXPECT_TRUE(client.IsConnected());
    if (c.connectResult == 11) {
      client.ArmEvents(EV_WR);
      ASSERT_TRUE(client.WaitForCalls(1));
    }
    char buf[8];
    uint32_t n = 0;
    const int first = c.readFirst ? client.Read(buf, sizeof buf, &n) : client.Send("x", 1, &n);
    // The exact number is left open here; what matters is that the call fails for good, so 11 is
    // excluded as well as 0.
    EXPECT_NE(first, 0);
    EXPECT_NE(first, 11);
    EXPECT_FALSE(client.IsConnected());
    const int second = c.readFirst ? client.Send("x", 1, &n) : client.Read(buf, sizeof buf, &n);
    EXPECT_EQ(second, 1002);
  }
  // Only the non-blocking case reads first, so this line proves that the refusal left pending by
  // its connect surfaced in Read under the layer's own number.
  EXPECT_TRUE(Logged("Socket::Read:theErr is 10061.")) << Log();
}

TEST_F(SocketTest, ZeroLengthTransfersAreLoggedAndCarryOn) {
  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);
  // Starts at 99 so that the 0 checked below must have been written by Send.
  uint32_t sent = 99;
  EXPECT_EQ(client.Send("x", 0, &sent), 0);
  EXPECT_EQ(sent, 0u);
  EXPECT_TRUE(Logged("Socket::Send:inLength is 0."));
  EXPECT_TRUE(client.IsConnected());
  ::close(peer);
}

// The function returns the last size offered, whether or not it was accepted. From 5 MiB down to 4
// MiB is 0x100000, or 16 steps, hence 17 offers. With everything refused from 3 MiB, the 48 offers
// end at 0x10000, which is no longer above the bound. Since a step is taken only from above
// 0x10000, the unsigned size cannot reach zero or wrap: 0x10001 steps to 1 and stops.
TEST(SocketBufferSizing, StepDownOffersSizesIn64KiBStepsWhileAbove0x10000) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t acceptUpTo;  // 0: refuse everything
    uint32_t expectedLast;
    size_t expectedTries;
  };
  const Case cases[] = {
      {"accepted at once", 0x300000, 0x300000, 0x300000, 1},
      {"3 MiB refused, one step lower taken", 0x300000, 0x2F0000, 0x2F0000, 2},
      {"5 MiB down to 4 MiB", 0x500000, 0x400000, 0x400000, 17},
      {"all refused from 3 MiB", 0x300000, 0, 0x10000, 48},
      {"all refused from 5 MiB", 0x500000, 0, 0x10000, 80},
      {"stops below 0x10001", 0x18000, 0, 0x8000, 2},
      {"0x10001 still steps", 0x10001, 0, 0x1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> offered;
    const uint32_t last = StepDownBufferSize(c.start, [&](uint32_t size) {
      offered.push_back(size);
      return c.acceptUpTo != 0 && size <= c.acceptUpTo;
    });
    EXPECT_EQ(last, c.expectedLast);
    ASSERT_EQ(offered.size(), c.expectedTries);
    // Neighbouring offers must differ by exactly one step, so the right count cannot hide a
    // skipped or repeated size.
    for (size_t i = 1; i < offered.size(); ++i) EXPECT_EQ(offered[i - 1] - offered[i], 0x10000u);
  }
}

TEST_F(SocketTest, PlatformRefusing3MiBLeaves3MiBMinus64KiBInForceAndLogsIt) {
  // The server link's own threshold: only this line of the socket layer gets written.
  ServerLinkLog().SetThreshold(5);
  FakeBuffers::Get().Reset(kSendRefusedAbove, 0x500000);
  Socket::SetBufferOpsForTest(&kFakeOps);

  RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
  int peer;
  ConnectPair(&client, &peer);
  EXPECT_TRUE(FakeBuffers::Get().Tries(SO_SNDBUF).empty());  // connecting sizes nothing

  uint32_t sent = 0;
  // A zero-length send is enough to trigger sizing, so the offers can be checked before data
  // moves. 0x300000 is above the limit of 0x2F0000 and is refused, and the next step down is
  // taken; the receive size passes at its first offer.
  ASSERT_EQ(client.Send("abc", 0, &sent), 0);  // also a level-2 line, not written
  EXPECT_EQ(FakeBuffers::Get().Tries(SO_SNDBUF), (std::vector<int>{0x300000, 0x2F0000}));
  EXPECT_EQ(FakeBuffers::Get().Tries(SO_RCVBUF), (std::vector<int>{0x500000}));

  // Sized once per socket.
  ASSERT_EQ(client.Send("abc", 3, &sent), 0);
  char buf[8];
  uint32_t n;
  // The result is ignored, as nothing is waiting to be read. The call is here to show that a Read
  // after a Send does not size the buffers a second time.
  client.Read(buf, sizeof buf, &n);
  EXPECT_EQ(FakeBuffers::Get().Tries(SO_SNDBUF).size(), 2u);

  const std::string expected =
      " skt=" + std::to_string(client.GetSocketFD()) + " snd_buf_size=3080192 rcv=5242880\r\n";
  const std::string log = Log();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find("Socket::"), std::string::npos) << log;
  ::close(peer);
}

TEST_F(SocketTest, AFirstReadSizesTooAndUdpNeverSizes) {
  FakeBuffers::Get().Reset(0x300000, 0x500000);
  Socket::SetBufferOpsForTest(&kFakeOps);
  {
    RecordingTcp client(nullptr, Socket::kNonBlockingSocketType);
    int peer;
    ConnectPair(&client, &peer);
    char buf[8];
    uint32_t n;
    // Sizing happens even though the read itself has nothing to return and gives 11.
    EXPECT_EQ(client.Read(buf, sizeof buf, &n), 11);
    EXPECT_TRUE(client.AreBuffersSized());
    EXPECT_EQ(FakeBuffers::Get().Tries(SO_RCVBUF), (std::vector<int>{0x500000}));
    ::close(peer);
  }
  // Clears the tries left by the TCP client, so the empty lists at the end speak for the UDP
  // sockets alone.
  FakeBuffers::Get().Reset(0x300000, 0x500000);
  UDPSocket a(nullptr, Socket::kNonBlockingSocketType);
  UDPSocket b(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(a.Open(), 0);
  ASSERT_EQ(b.Open(), 0);
  ASSERT_EQ(b.Bind(kLoopback, 0), 0);
  ASSERT_EQ(a.SendTo(kLoopback, b.GetLocalPort(), "x", 1), 0);
  char buf[4];
  uint32_t addr, n;
  uint16_t port;
  ASSERT_TRUE(socktest::Readable(b.GetSocketFD(), socktest::kWaitMsec));
  ASSERT_EQ(b.RecvFrom(&addr, &port, buf, sizeof buf, &n), 0);
  EXPECT_TRUE(b.AreBuffersSized());  // marked, not sized
  EXPECT_TRUE(FakeBuffers::Get().Tries(SO_SNDBUF).empty());
  EXPECT_TRUE(FakeBuffers::Get().Tries(SO_RCVBUF).empty());
}

// The receive-buffer request reaches the platform: a refusal comes back, an accepted size is
// what the platform then reports.
TEST_F(SocketTest, ReceiveBufferRequestIsPassedToThePlatform) {
  FakeBuffers::Get().Reset(0x300000, 0x400000);
  Socket::SetBufferOpsForTest(&kFakeOps);
  UDPSocket s(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(s.Open(), 0);
  // An explicit request is offered exactly once. 0x600000 exceeds the 0x400000 limit and the
  // refusal goes back to the caller, with no stepping down as in the first-transfer sizing; the
  // recorded tries hold just the two requested sizes.
  EXPECT_NE(s.SetSocketRcvBufSize(0x600000), 0);
  EXPECT_EQ(s.SetSocketRcvBufSize(0x300000), 0);
  EXPECT_EQ(FakeBuffers::Get().Tries(SO_RCVBUF), (std::vector<int>{0x600000, 0x300000}));
  EXPECT_EQ(s.GetSocketRcvBufSize(), 0x300000u);
  EXPECT_TRUE(FakeBuffers::Get().Tries(SO_SNDBUF).empty());
}

TEST_F(SocketTest, UdpDatagramsCarryTheSenderInHostOrder) {
  UDPSocket sender(nullptr, Socket::kNonBlockingSocketType);
  UDPSocket receiver(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(sender.Open(), 0);
  ASSERT_EQ(sender.Bind(kLoopback, 0), 0);
  ASSERT_EQ(receiver.Open(), 0);
  ASSERT_EQ(receiver.Bind(kLoopback, 0), 0);
  EXPECT_TRUE(receiver.IsBound());
  EXPECT_EQ(receiver.GetLocalAddr(), kLoopback);
  ASSERT_NE(receiver.GetLocalPort(), 0);

  char buf[32];
  uint32_t addr = 0, n = 0;
  uint16_t port = 0;
  // With no datagram queued, the non-blocking receive returns 11, just as a TCP read does.
  EXPECT_EQ(receiver.RecvFrom(&addr, &port, buf, sizeof buf, &n), 11);

  ASSERT_EQ(sender.SendTo(kLoopback, receiver.GetLocalPort(), "datagram-one", 12), 0);
  // Both datagrams are queued before the first receive. That receive has room for 22 bytes yet
  // returns 12, which shows that message boundaries are kept.
  ASSERT_EQ(sender.SendTo(kLoopback, receiver.GetLocalPort(), "0123456789", 10), 0);
  ASSERT_TRUE(socktest::Readable(receiver.GetSocketFD(), socktest::kWaitMsec));
  ASSERT_EQ(receiver.RecvFrom(&addr, &port, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "datagram-one");
  EXPECT_EQ(addr, kLoopback);
  EXPECT_EQ(port, sender.GetLocalPort());

  // A datagram longer than the buffer is cut to the buffer, nothing written beyond it.
  std::memset(buf, '#', sizeof buf);
  ASSERT_TRUE(socktest::Readable(receiver.GetSocketFD(), socktest::kWaitMsec));
  ASSERT_EQ(receiver.RecvFrom(&addr, &port, buf, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 6), "0123##");
}

TEST_F(SocketTest, BindFailuresMapToTheLayersNumbersAndClearTheAddress) {
  struct Case {
    const char* name;
    uint32_t address;
    bool takenPort;
    int expected;
  };
  const Case cases[] = {
      {"port in use", kLoopback, true, 1004},
      {"address not on this host", 0xC0000201 /* 192.0.2.1 */, false, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCPSocket s(nullptr, Socket::kNonBlockingSocketType);
    ASSERT_EQ(s.Open(), 0);
    // Port 0 lets the platform choose, so in the second case the address alone can cause the
    // failure. In the first, the fixture's listener holds the port.
    EXPECT_EQ(s.Bind(c.address, c.takenPort ? fListener.Port() : 0), c.expected);
    EXPECT_FALSE(s.IsBound());
    EXPECT_EQ(s.GetLocalAddr(), 0u);
    EXPECT_EQ(s.GetLocalPort(), 0);
  }
}

TEST_F(SocketTest, MisuseIsAnInternalFaultNotACrash) {
  UDPSocket u(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(u.Open(), 0);
  char buf[4];
  uint32_t addr, n;
  uint16_t port;
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* unit;
  };
  const Case cases[] = {
      {"Send without a buffer", [&] { return u.Send(nullptr, 1, &n); }, "CommonUtilitiesLib/Socket"},
      {"Read without a count", [&] { return u.Read(buf, sizeof buf, nullptr); }, "CommonUtilitiesLib/Socket"},
      {"Open twice", [&] { return u.Open(); }, "CommonUtilitiesLib/Socket"},
      {"SendTo without a buffer", [&] { return u.SendTo(kLoopback, 9, nullptr, 1); },
       "CommonUtilitiesLib/UDPSocket"},
      {"RecvFrom without an address", [&] { return u.RecvFrom(nullptr, &port, buf, 4, &n); },
       "CommonUtilitiesLib/UDPSocket"},
      {"RecvFrom without a port", [&] { return u.RecvFrom(&addr, nullptr, buf, 4, &n); },
       "CommonUtilitiesLib/UDPSocket"},
      {"RecvFrom without a count", [&] { return u.RecvFrom(&addr, &port, buf, 4, nullptr); },
       "CommonUtilitiesLib/UDPSocket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.call(), 0);
    // Taking the messages also empties the recorder. Without that, the next case would count this
    // one's fault too, and the fixture's teardown would report an unexpected one.
    const auto faults = socktest::TakeAsserts();
    ASSERT_EQ(faults.size(), 1u);
    // A find from position 0 that yields 0 is a prefix test: the message must open with the unit
    // that raised the fault, whatever follows the comma.
    EXPECT_EQ(faults[0].rfind(std::string("_Assert: ") + c.unit + ",", 0), 0u) << faults[0];
  }
}

}  // namespace
