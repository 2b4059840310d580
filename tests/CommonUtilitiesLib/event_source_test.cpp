/*
 * Checks plat::EventSource against real loopback sockets: a descriptor is put under watch with an
 * id and a mask, traffic is caused from the same process, and Wait is asked for one report at a
 * time. Each test gets a fresh source from the fixture, and the helpers supply bound UDP sockets,
 * single datagrams and connected TCP pairs. Calls answer 0 or an errno value, so ETIMEDOUT means
 * silence and EINTR means a wake. A check for silence sits out the whole of kQuietMsec each time
 * it passes.
 */
#include "platform/event_source.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>

#include "CommonUtilitiesLib/socket_test_support.h"

namespace {

using plat::EventSource;
using plat::kReadinessRead;
using plat::kReadinessWrite;
using plat::Readiness;
using socktest::kLoopback;

// A report that should not come is waited for this long.
constexpr int kQuietMsec = 150;

// The port stays 0 in the zeroed address, so the kernel picks a free one, and getsockname reads it
// back for *port in host order. The caller owns the returned descriptor and has to close it.
int UdpBound(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A failed ASSERT leaves only this helper, not the test that called it; the test then goes on and
// fails later at its Wait.
void SendDatagram(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
  ::close(fd);
}

// A connected non-blocking client and the accepted peer.
struct TcpPair {
  socktest::Listener listener;
  int client = -1;
  int peer = -1;
  // The client is still blocking when it connects, so the handshake is over before O_NONBLOCK is
  // set. This works ahead of Accept because the kernel completes connections to a listening socket
  // by itself and queues them.
  TcpPair() {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.Port());
    a.sin_addr.s_addr = htonl(kLoopback);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    peer = listener.Accept();
  }
  // A test that closes an end itself must set the field to -1. Otherwise the number would be
  // closed twice, and by then it may belong to another descriptor.
  ~TcpPair() {
    if (client >= 0) ::close(client);
    if (peer >= 0) ::close(peer);
  }
};

class EventSourceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can use source without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(source.Valid()); }
  EventSource source;
};

TEST_F(EventSourceTest, ReportCarriesIdAndDescriptorAndDisarmsUntilRearmed) {
  uint16_t port;
  int fd = UdpBound(&port);
  ASSERT_EQ(source.Watch(fd, 8192, kReadinessRead), 0);
  SendDatagram(port);
  SendDatagram(port);

  Readiness r;
  ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
  EXPECT_EQ(r.fd, fd);
  EXPECT_EQ(r.id, 8192u);
  EXPECT_EQ(r.mask, kReadinessRead);

  // Data is still waiting, but the descriptor was disarmed by the report.
  EXPECT_EQ(source.Wait(&r, kQuietMsec), ETIMEDOUT);

  // Rearm replaces the id as well: the unread data is reported once more, now under 1024 instead
  // of 8192.
  ASSERT_EQ(source.Rearm(fd, 1024, kReadinessRead), 0);
  ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
  EXPECT_EQ(r.fd, fd);
  EXPECT_EQ(r.id, 1024u);
  ::close(fd);
}

TEST_F(EventSourceTest, WatchAndRearmWorkWhateverTheDescriptorsState) {
  // Watch again on a descriptor already in the set, and Rearm on one never added.
  uint16_t port1, port2;
  int inSet = UdpBound(&port1);
  int fresh = UdpBound(&port2);
  ASSERT_EQ(source.Watch(inSet, 2000, kReadinessRead), 0);
  // The second Watch takes over from the first, so this socket has to report 2001, and 2000 must
  // not turn up.
  ASSERT_EQ(source.Watch(inSet, 2001, kReadinessRead), 0);
  ASSERT_EQ(source.Rearm(fresh, 2002, kReadinessRead), 0);
  SendDatagram(port1);
  SendDatagram(port2);

  // Collecting into a set leaves open which of the two ready sockets is reported first.
  std::set<uint32_t> ids;
  Readiness r;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
    ids.insert(r.id);
  }
  EXPECT_EQ(ids, (std::set<uint32_t>{2001, 2002}));
  ::close(inSet);
  ::close(fresh);
}

TEST_F(EventSourceTest, BadDescriptorIsRefused) {
  EXPECT_EQ(source.Watch(-1, 1025, kReadinessRead), EBADF);
  // Opening and closing gives a number that was valid a moment ago. Nothing is opened in between,
  // so it still names no descriptor below.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::close(fd);
  EXPECT_EQ(source.Watch(fd, 1025, kReadinessRead), EBADF);
  EXPECT_EQ(source.Rearm(fd, 1025, kReadinessRead), EBADF);
}

// What each mask watches, on the situations the socket layer meets.
TEST_F(EventSourceTest, MaskClassesOverLoopbackTcp) {
  enum Situation { kIdleConnection, kPeerSentData, kPeerClosed };
  struct Case {
    const char* name;
    Situation situation;
    uint32_t mask;
    bool reported;
  };
  // An idle connected socket has free send buffer space and is writable at once, so the write rows
  // need no traffic. The rows with mask 0 show that neither data nor writability is reported
  // unless asked for.
  const Case cases[] = {
      {"read, idle", kIdleConnection, kReadinessRead, false},
      {"read, data", kPeerSentData, kReadinessRead, true},
      {"read, peer closed", kPeerClosed, kReadinessRead, true},
      {"write, idle (writable)", kIdleConnection, kReadinessWrite, true},
      {"both, idle (writable)", kIdleConnection, kReadinessRead | kReadinessWrite, true},
      {"none, data", kPeerSentData, 0, false},
      {"none, idle", kIdleConnection, 0, false},
  };
  // The source serves all the rows, so each row gets its own id, from 3001 up because ++id runs
  // first. A late report from an earlier row would show the wrong id.
  uint32_t id = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPair pair;
    ASSERT_GE(pair.peer, 0);
    if (c.situation == kPeerSentData) {
      ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
    }
    if (c.situation == kPeerClosed) {
      ::close(pair.peer);
      pair.peer = -1;
    }
    ASSERT_EQ(source.Watch(pair.client, ++id, c.mask), 0);
    Readiness r;
    const int err = source.Wait(&r, c.reported ? socktest::kWaitMsec : kQuietMsec);
    if (c.reported) {
      ASSERT_EQ(err, 0);
      EXPECT_EQ(r.id, id);
      EXPECT_EQ(r.mask, kReadinessRead);  // whatever happened, the report says "read"
    } else {
      EXPECT_EQ(err, ETIMEDOUT);
    }
  }
}

TEST_F(EventSourceTest, ListenerReportsIncomingConnectionUnderReadMask) {
  socktest::Listener listener;
  // A listening socket counts as readable when a connection waits to be accepted. The test never
  // accepts it: connect succeeds as soon as the kernel has queued the connection.
  ASSERT_EQ(source.Watch(listener.Fd(), 4000, kReadinessRead), 0);
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener.Port());
  a.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Readiness r;
  ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
  EXPECT_EQ(r.id, 4000u);
  EXPECT_EQ(r.fd, listener.Fd());
  ::close(c);
}

TEST_F(EventSourceTest, RefusedConnectIsReportedEvenWithAnEmptyMask) {
  // Errors and hang-ups always report, so a failed connect is never lost.
  for (uint32_t mask : {0u, uint32_t{kReadinessWrite}}) {
    SCOPED_TRACE(mask);
    const uint16_t port = socktest::RefusingPort();
    // Being non-blocking, connect need not wait for the refusal. Its result is dropped, and the
    // test relies on the report alone.
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The mask is part of the id, so the two rounds use different ids and cannot be taken for each
    // other.
    ASSERT_EQ(source.Watch(c, 5000 + mask, mask), 0);
    Readiness r;
    ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
    EXPECT_EQ(r.id, 5000 + mask);
    ::close(c);
  }
}

TEST_F(EventSourceTest, ManyReadySocketsAreEachReportedOnce) {
  constexpr int kCount = 100;  // more than one batch of the wait
  std::vector<int> fds;
  for (int i = 0; i < kCount; ++i) {
    uint16_t port;
    fds.push_back(UdpBound(&port));
    // Ids run from 1024 to 1123, so r.id - 1024 gives back the index into fds when the reports are
    // checked.
    ASSERT_EQ(source.Watch(fds.back(), 1024 + i, kReadinessRead), 0);
    SendDatagram(port);
  }
  std::set<uint32_t> ids;
  Readiness r;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(source.Wait(&r, socktest::kWaitMsec), 0);
    EXPECT_EQ(r.fd, fds[r.id - 1024]);
    ids.insert(r.id);
  }
  // A hundred waits giving a hundred different ids leave no room for a socket reported twice or
  // left out.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(source.Wait(&r, kQuietMsec), ETIMEDOUT);
  for (int fd : fds) ::close(fd);
}

TEST_F(EventSourceTest, WakeEndsABlockedWaitAndIsConsumedOnce) {
  Readiness r;
  int result = -1;
  // A timeout of -1 sets no limit, so only the Wake can end this thread and let the join return.
  std::thread waiter([&] { result = source.Wait(&r, -1); });
  // The pause lets the waiter block first. If it is late, the wake is kept for it and the result
  // is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  source.Wake();
  waiter.join();
  EXPECT_EQ(result, EINTR);

  // A wake given before the wait is kept for it; two wakes still end only one wait.
  source.Wake();
  source.Wake();
  EXPECT_EQ(source.Wait(&r, socktest::kWaitMsec), EINTR);
  EXPECT_EQ(source.Wait(&r, kQuietMsec), ETIMEDOUT);
}

TEST_F(EventSourceTest, ForgetStopsReportsOfADuplicatedDescriptor) {
  uint16_t port;
  int fd = UdpBound(&port);
  // The duplicate refers to the same open socket, so close(fd) ends neither the socket nor its
  // port. A poller such as epoll would go on reporting it, which is why Forget has to come first,
  // while fd still names the socket.
  int dup = ::dup(fd);
  ASSERT_EQ(source.Watch(fd, 6000, kReadinessRead), 0);
  source.Forget(fd);
  ::close(fd);
  SendDatagram(port);  // still readable through the duplicate
  Readiness r;
  EXPECT_EQ(source.Wait(&r, kQuietMsec), ETIMEDOUT);
  ::close(dup);
}

}  // namespace
