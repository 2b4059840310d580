// One RTSP connection's queue: interleaved packets are queued whole or dropped and counted, replies
// are never dropped, the queue drains in order, and a peer that vanished fails the send without a
// signal.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/gateway/RtspServer.h"

namespace orbelle {
namespace {

constexpr size_t kBacklog = 64 * 1024;

// A connected loopback pair: the server's side wrapped as the connection, the client's side raw.
class ConnectionPair : public testing::Test {
 protected:
  void SetUp() override {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in peer{};
    length = sizeof peer;
    int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    close(listener);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);  // as the server sets it
    m_connection = std::make_unique<RtspConnection>(fd, peer, kBacklog);
    timeval timeout{0, 300 * 1000};  // reads end once the sender has gone quiet
    setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void TearDown() override {
    if (m_client >= 0) close(m_client);
  }

  // Sends what is queued while the client reads, until both are done.
  std::string SendAndRead() {
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const RtspConnection::SendResult sent = m_connection->SendQueued();
      if (sent == RtspConnection::SendResult::kFailed) return bytes;
      const ssize_t n = recv(m_client, chunk.data(), chunk.size(), 0);
      if (n > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(n));
      } else if (sent == RtspConnection::SendResult::kAllSent) {
        return bytes;
      }
    }
  }

  void QueuePacket(int channel, const std::vector<uint8_t>& packet) {
    const PacketView view{packet.data(), packet.size()};
    m_connection->QueueInterleaved(channel, &view, 1);
  }

  int m_client = -1;
  std::unique_ptr<RtspConnection> m_connection;
};

// The counter in the first bytes of each whole packet of size bytes, in stream order.
std::vector<int> PacketCounters(const std::string& stream, size_t size) {
  std::vector<int> counters;
  for (size_t offset = 0; offset + 4 + size <= stream.size(); offset += 4 + size) {
    EXPECT_EQ(stream[offset], '$');
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(stream[offset + 2]) << 8 | static_cast<uint8_t>(stream[offset + 3])),
              size);
    int counter;
    std::memcpy(&counter, stream.data() + offset + 4, sizeof counter);
    counters.push_back(counter);
  }
  EXPECT_EQ(stream.size() % (4 + size), 0u) << "a cut packet";
  return counters;
}

TEST_F(ConnectionPair, PacketsBeyondTheBacklogAreDroppedWholeAndCounted) {
  constexpr size_t kSize = 1400;
  constexpr int kPackets = 200;  // far more than the backlog holds: nothing is sent meanwhile
  std::vector<uint8_t> packet(kSize, 0x5A);
  for (int i = 0; i < kPackets; ++i) {
    std::memcpy(packet.data(), &i, sizeof i);
    QueuePacket(1, packet);
  }
  const size_t fit = kBacklog / (4 + kSize);
  EXPECT_EQ(m_connection->DroppedPackets(), kPackets - fit);
  EXPECT_LE(m_connection->QueuedBytes(), kBacklog);
  EXPECT_NE(m_connection->FullSince(), RtspConnection::Clock::time_point{}) << "the client is behind";

  std::vector<int> counters = PacketCounters(SendAndRead(), kSize);
  ASSERT_EQ(counters.size(), fit);
  for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], static_cast<int>(i));
  EXPECT_EQ(m_connection->FullSince(), RtspConnection::Clock::time_point{}) << "drained: no longer behind";

  // Room again: the next packets go out after the gap.
  int next = kPackets;
  std::memcpy(packet.data(), &next, sizeof next);
  QueuePacket(1, packet);
  counters = PacketCounters(SendAndRead(), kSize);
  EXPECT_EQ(counters, std::vector<int>{kPackets});
}

TEST_F(ConnectionPair, ABatchThatDoesNotFitLosesItsRestNotItsStart) {
  // Each batch stands for a frame: once one packet is dropped, the rest of the frame goes too.
  std::vector<uint8_t> big(kBacklog / 2, 1), small(100, 2);
  const PacketView frame[] = {{big.data(), big.size()}, {big.data(), big.size()}, {small.data(), small.size()}};
  m_connection->QueueInterleaved(0, frame, 3);
  EXPECT_EQ(m_connection->DroppedPackets(), 2u);
  EXPECT_EQ(m_connection->QueuedBytes(), 4 + big.size());
}

TEST_F(ConnectionPair, RepliesAreNeverDroppedAndKeepTheirPlaceInTheStream) {
  std::vector<uint8_t> fill(kBacklog - 4, 7);
  QueuePacket(0, fill);
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
  m_connection->QueueReply(reply.data(), reply.size());
  const std::vector<uint8_t> late = {0x80, 0x60};
  QueuePacket(0, late);  // the queue is past its limit now
  EXPECT_EQ(m_connection->DroppedPackets(), 1u);
  const std::string stream = SendAndRead();
  ASSERT_EQ(stream.size(), kBacklog + reply.size());
  EXPECT_EQ(stream.substr(kBacklog), reply);
}

TEST_F(ConnectionPair, QueuedPacketsWakeTheConnectionsThread) {
  pollfd wake{m_connection->WakeFd(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  QueuePacket(3, {0x80, 0x60});
  EXPECT_EQ(poll(&wake, 1, 0), 1);
  m_connection->ClearWake();
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  EXPECT_EQ(SendAndRead(), std::string("$\x03\x00\x02\x80\x60", 6));
}

TEST_F(ConnectionPair, AVanishedPeerFailsTheSendWithoutASignal) {
  close(m_client);
  m_client = -1;
  // The first sends may still land in the socket's buffer; the reset then fails a later one.
  bool failed = false;
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  for (int i = 0; i < 200 && !failed; ++i) {
    m_connection->QueueReply(reply.data(), reply.size());
    failed = m_connection->SendQueued() == RtspConnection::SendResult::kFailed;  // must not raise SIGPIPE
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(failed);
}

TEST_F(ConnectionPair, ShutdownEndsTheClientsConnectionAndRefusesMorePackets) {
  m_connection->Shutdown();
  QueuePacket(0, {0x80, 0x60});
  EXPECT_EQ(m_connection->QueuedBytes(), 0u);
  char byte;
  EXPECT_EQ(recv(m_client, &byte, 1, 0), 0);
}

TEST_F(ConnectionPair, APacketTooLongForTheLengthFieldIsNotSent) {
  std::vector<uint8_t> huge(0x10000, 1);
  const std::vector<uint8_t> rtp = {0x80, 0x60};
  const PacketView both[] = {{huge.data(), huge.size()}, {rtp.data(), rtp.size()}};
  RtspConnection roomy(dup(m_connection->Fd()), m_connection->Peer(), 1 << 20);
  roomy.QueueInterleaved(0, both, 2);
  while (roomy.SendQueued() == RtspConnection::SendResult::kPending) {
  }
  char got[16];
  EXPECT_EQ(recv(m_client, got, sizeof got, 0), 6);
  EXPECT_EQ(std::string(got, 6), std::string("$\x00\x00\x02\x80\x60", 6));
}

}  // namespace
}  // namespace orbelle
