// Sending on one RTSP connection: replies go whole or fail, interleaved packets go whole or not at
// all, and a peer that vanished raises no signal.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
    m_connection = std::make_unique<RtspConnection>(fd, peer);
    timeval timeout{0, 500 * 1000};  // reads end once the sender has gone quiet
    setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void TearDown() override {
    if (m_client >= 0) close(m_client);
  }

  // Reads until the server side closes or goes quiet.
  std::string Drain(bool* closed) {
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    *closed = false;
    for (;;) {
      ssize_t n = recv(m_client, chunk.data(), chunk.size(), 0);
      if (n > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(n));
        continue;
      }
      *closed = n == 0 || errno == ECONNRESET;
      return bytes;
    }
  }

  int m_client = -1;
  std::unique_ptr<RtspConnection> m_connection;
};

TEST_F(ConnectionPair, AStalledClientNeverSeesACutPacket) {
  // The client reads nothing while far more is sent than the socket buffers hold.
  constexpr int kPackets = 20000;
  constexpr size_t kPacketSize = 1400;
  std::vector<uint8_t> packet(kPacketSize, 0x5A);
  for (int i = 0; i < kPackets; ++i) {
    std::memcpy(packet.data(), &i, sizeof i);
    m_connection->SendInterleaved(1, packet.data(), packet.size());
  }

  bool closed = false;
  std::string stream = Drain(&closed);
  size_t offset = 0;
  int frames = 0;
  int previous = -1;
  while (stream.size() - offset >= 4 + kPacketSize) {
    ASSERT_EQ(stream[offset], '$') << "at frame " << frames;
    ASSERT_EQ(stream[offset + 1], 1);
    ASSERT_EQ(static_cast<uint8_t>(stream[offset + 2]) << 8 | static_cast<uint8_t>(stream[offset + 3]),
              static_cast<int>(kPacketSize));
    int counter;
    std::memcpy(&counter, stream.data() + offset + 4, sizeof counter);
    ASSERT_GT(counter, previous);  // packets may be missing, never repeated or reordered
    previous = counter;
    offset += 4 + kPacketSize;
    ++frames;
  }
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, kPackets);  // the buffers could not hold everything: something was dropped
  // A packet cut part-way is only ever the last thing before the connection was given up.
  if (offset != stream.size()) {
    EXPECT_TRUE(closed) << stream.size() - offset << " stray bytes on an open connection";
  }
  // Once given up, the connection sends nothing more.
  if (closed) {
    EXPECT_FALSE(m_connection->SendAll("x", 1));
  }
}

TEST_F(ConnectionPair, AVanishedPeerFailsTheSendWithoutASignal) {
  close(m_client);
  m_client = -1;
  // The first sends may still land in the socket's buffer; the reset then fails the next one.
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !m_connection->SendAll("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 27);
    const uint8_t rtp[12] = {0x80, 0x60};
    m_connection->SendInterleaved(0, rtp, sizeof rtp);  // must not raise SIGPIPE either
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(failed);
}

TEST_F(ConnectionPair, ShutdownEndsTheClientsConnection) {
  m_connection->Shutdown();
  bool closed = false;
  EXPECT_EQ(Drain(&closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(ConnectionPair, APacketTooLongForTheLengthFieldIsNotSent) {
  std::vector<uint8_t> huge(0x10000, 1);
  m_connection->SendInterleaved(0, huge.data(), huge.size());
  const uint8_t rtp[2] = {0x80, 0x60};
  m_connection->SendInterleaved(0, rtp, sizeof rtp);
  bool closed = false;
  EXPECT_EQ(Drain(&closed), std::string("$\x00\x00\x02\x80\x60", 6));
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace orbelle
