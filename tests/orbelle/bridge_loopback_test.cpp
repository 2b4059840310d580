/*
 * Runs a real SerialBridge over loopback sockets, with a callback in place of the camera. Data
 * arriving by UDP or from the TCP client must reach the callback as serial frames, and frames
 * given to Parse must come out as payload at the UDP destination and at a connected TCP client.
 * The bridge works in the background, so the tests poll for a state with WaitFor before they check
 * it, and the recorded frames are shared under cameraLock. The fixture must stop the bridge before
 * the objects its callback uses go away.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/bridge/SerialFrame.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"

namespace orbelle {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  return testsupport::WaitUntil(done, limit);
}

using testsupport::LoopbackAddress;

// Gives the port in host byte order. It serves sockets bound to port 0, where the system picked
// the number.
uint16_t LocalPort(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

void SetReceiveTimeout(int s, int msec) {
  // Splits milliseconds into seconds and microseconds: 3000 becomes {3, 0} and 1500 would become
  // {1, 500000}. The limit keeps a test from hanging in recv when data never comes.
  timeval t{msec / 1000, (msec % 1000) * 1000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// A socket closed by its destructor.
struct Socket {
  explicit Socket(int fd) : fd(fd) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void Close() {
    if (fd >= 0) close(fd);
    // Marks the socket as closed so that the destructor does not close the number again; by then
    // it could belong to another socket.
    fd = -1;
  }
  int fd;
};

// Returns null if the connection is refused, and the socket is closed on that path by its owner.
// Success only means that the kernel completed the connection: the bridge may not have accepted it
// yet.
std::unique_ptr<Socket> ConnectTcp(uint16_t port) {
  auto s = std::make_unique<Socket>(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in a = LoopbackAddress(port);
  if (connect(s->fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return nullptr;
  SetReceiveTimeout(s->fd, 3000);
  return s;
}

bool SendAll(int s, const Bytes& data) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test program. A partial send counts as failure.
  return send(s, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

// Reads until `length` bytes came or the receive time-out ran out.
Bytes ReceiveTcp(int s, size_t length) {
  Bytes got;
  uint8_t buf[2048];
  while (got.size() < length) {
    // One read may take more than is still missing, so the result can be longer than asked for.
    // Comparing it with the expected data then also reveals surplus bytes that had already
    // arrived.
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

using testsupport::ReadFile;

// Bridge on free loopback ports whose camera records every frame and can echo it straight back
// into the bridge's parser, as a camera looping its serial port would.
class SerialBridgeLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    destination.fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the system choose a free port. The bind has to come before Settings(), which
    // reads the chosen number back as the bridge's UDP destination.
    const sockaddr_in a = LoopbackAddress(0);
    ASSERT_EQ(bind(destination.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    SetReceiveTimeout(destination.fd, 3000);
  }

  void TearDown() override { StopBridge(); }

  SerialBridgeSettings Settings() {
    SerialBridgeSettings s;
    s.udpListenPort = 0;
    s.tcpPort = 0;
    s.udpDestinationAddress = "127.0.0.1";
    s.udpDestinationPort = LocalPort(destination.fd);
    s.diagnostics = {};
    s.tcpEventLogPath = dir + "/FILER.txt";
    return s;
  }

  // The wait is on by default because the ports are known only once the bridge has bound them;
  // until then they read as 0. A test that makes one side fail must pass false, since that port
  // stays 0 and the wait would time out.
  void StartBridge(SerialBridgeSettings s, bool waitForBothPorts = true) {
    bridge = std::make_unique<SerialBridge>(std::move(s), [this](const uint8_t* f, size_t n) {
      std::lock_guard<std::mutex> lock(cameraLock);
      frames.emplace_back(f, f + n);
      // The echo runs inside the callback while cameraLock is held. Whoever sees a frame through
      // Frames() therefore knows that Parse has returned for it. Parse must not lead back into
      // this callback, because the mutex is not recursive.
      if (echo) bridge->Parse(f, n);
      return static_cast<int>(n);
    });
    // Started only after the pointer is stored, since the callback reaches the bridge through that
    // member and may run as soon as the bridge is working.
    bridge->Start();
    if (waitForBothPorts) {
      ASSERT_TRUE(WaitFor([&] { return bridge->UdpPort() != 0 && bridge->TcpPort() != 0; }));
    }
  }

  // Stopped before it is destroyed, so an echo still under way finds the bridge alive.
  void StopBridge() {
    if (bridge) bridge->Stop();
    bridge.reset();
  }

  std::unique_ptr<Socket> ConnectReadyClient() {
    auto c = ConnectTcp(bridge->TcpPort());
    // A connection can sit in the listen backlog, so connecting is not enough. Waiting for the
    // ready flag ensures that camera data sent from now on has a client to go to.
    if (c && !WaitFor([&] { return bridge->TcpClientReady(); })) return nullptr;
    return c;
  }

  std::vector<Bytes> Frames() {
    std::lock_guard<std::mutex> lock(cameraLock);
    return frames;
  }

  // The payloads of the recorded frames, joined; each frame must be a well-formed type-0 frame.
  Bytes CameraData() {
    Bytes all;
    for (const Bytes& f : Frames()) {
      EXPECT_GE(f.size(), 4u);
      // EXPECT does not leave the loop, and a frame under 4 bytes would make the payload range
      // below run backwards.
      if (f.size() < 4) continue;
      // Drops the 3 header bytes and the checksum, so a 259-byte frame yields 255. Building the
      // frame again from this payload checks type, length and checksum in one comparison.
      const Bytes payload(f.begin() + 3, f.end() - 1);
      EXPECT_EQ(f, BuildSerialFrame(kSerialTypeBridge, payload.data(), payload.size()));
      all.insert(all.end(), payload.begin(), payload.end());
    }
    return all;
  }

  testsupport::TempDir tempDir{"serial_bridge"};
  // Initialised from tempDir, so it must stay declared after it.
  const std::string dir = tempDir.Path();
  Socket destination{-1};
  std::mutex cameraLock;
  std::vector<Bytes> frames;
  bool echo = false;
  std::unique_ptr<SerialBridge> bridge;
};

TEST_F(SerialBridgeLoopbackTest, DatagramGoesToTheCameraAndItsEchoToBothLocalSides) {
  // Set before the bridge starts, because the camera callback reads it.
  echo = true;
  StartBridge(Settings());
  auto client = ConnectReadyClient();
  ASSERT_NE(client, nullptr);

  Bytes data(600);
  std::iota(data.begin(), data.end(), uint8_t{1});
  Socket sender(socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in to = LoopbackAddress(bridge->UdpPort());
  ASSERT_EQ(sendto(sender.fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            600);

  // 600 bytes are cut into 255, 255 and 90, each with 4 bytes of framing, which gives frames of
  // 259, 259 and 94 bytes.
  ASSERT_TRUE(WaitFor([&] { return Frames().size() == 3; }));
  const std::vector<Bytes> got = Frames();
  EXPECT_EQ(got[0].size(), 259u);
  EXPECT_EQ(got[1].size(), 259u);
  EXPECT_EQ(got[2].size(), 94u);
  EXPECT_EQ(CameraData(), data);

  // Each echoed frame comes back as one datagram, in order.
  Bytes broadcast;
  for (size_t expected : {255u, 255u, 90u}) {
    uint8_t buf[4096];
    // Each recv takes exactly one datagram, and the buffer is larger than any payload, so the
    // returned length shows where the bridge cut. TCP keeps no such boundaries, so the client's
    // copy is compared only as joined bytes.
    const ssize_t n = recv(destination.fd, buf, sizeof buf, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(expected));
    broadcast.insert(broadcast.end(), buf, buf + n);
  }
  EXPECT_EQ(broadcast, data);
  EXPECT_EQ(ReceiveTcp(client->fd, data.size()), data);
}

TEST_F(SerialBridgeLoopbackTest, TcpClientDataGoesToTheCameraInFrames) {
  StartBridge(Settings());
  auto client = ConnectReadyClient();
  ASSERT_NE(client, nullptr);
  Bytes data(700);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_TRUE(SendAll(client->fd, data));
  // The stream may reach the bridge in reads of any size, so the number of frames is not fixed.
  // Only the joined payloads are compared, and CameraData checks the form of each frame on the
  // way.
  ASSERT_TRUE(WaitFor([&] { return CameraData().size() >= data.size(); }));
  EXPECT_EQ(CameraData(), data);
}

TEST_F(SerialBridgeLoopbackTest, CameraPayloadWithoutClientGoesOnlyToUdp) {
  StartBridge(Settings());
  const Bytes payload = {0x41, 0x42, 0x43};
  const Bytes frame = BuildSerialFrame(kSerialTypeBridge, payload.data(), payload.size());
  const Bytes ptz = BuildSerialFrame(kSerialTypePtz, payload.data(), payload.size());
  bridge->Parse(ptz.data(), ptz.size());
  bridge->Parse(frame.data(), frame.size());
  uint8_t buf[64];
  ASSERT_EQ(recv(destination.fd, buf, sizeof buf, 0), 3);  // the PTZ frame sent nothing
  EXPECT_EQ(Bytes(buf, buf + 3), payload);
}

TEST_F(SerialBridgeLoopbackTest, SecondClientWaitsUntilTheFirstIsGone) {
  StartBridge(Settings());
  auto first = ConnectReadyClient();
  ASSERT_NE(first, nullptr);
  auto second = ConnectTcp(bridge->TcpPort());  // lands in the backlog
  ASSERT_NE(second, nullptr);
  // The waiting client sends first, so its byte has every chance to arrive before 'A' if the
  // bridge were to serve both.
  ASSERT_TRUE(SendAll(second->fd, {'B'}));
  ASSERT_TRUE(SendAll(first->fd, {'A'}));
  ASSERT_TRUE(WaitFor([&] { return !CameraData().empty(); }));
  // Nothing signals that a byte was not forwarded, so the test allows some time for a wrong 'B' to
  // appear. The byte stays in the kernel's buffer and is delivered once the second client is
  // accepted.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(CameraData(), Bytes{'A'}) << "the waiting client was served";

  first->Close();
  ASSERT_TRUE(WaitFor([&] { return CameraData().size() == 2; }));
  EXPECT_EQ(CameraData(), (Bytes{'A', 'B'}));
  EXPECT_TRUE(WaitFor([&] { return bridge->TcpClientReady(); }));
}

TEST_F(SerialBridgeLoopbackTest, AcceptsANewClientAfterACloseOrAReset) {
  StartBridge(Settings());
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case c : {Case{"close", false}, Case{"reset", true}}) {
    auto gone = ConnectReadyClient();
    ASSERT_NE(gone, nullptr) << c.name;
    if (c.reset) {
      // Lingering switched on with a time of 0 makes close send a reset instead of the normal end
      // of stream, so the bridge's read fails with an error rather than returning 0.
      const linger abort{1, 0};
      setsockopt(gone->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    gone->Close();
    // Without this wait the next ConnectReadyClient could see the ready flag of the client that
    // has just left and return too early.
    ASSERT_TRUE(WaitFor([&] { return !bridge->TcpClientReady(); })) << c.name;
  }
  auto next = ConnectReadyClient();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(SendAll(next->fd, {'Z'}));
  ASSERT_TRUE(WaitFor([&] { return !CameraData().empty(); }));
  EXPECT_EQ(CameraData(), Bytes{'Z'});
}

TEST_F(SerialBridgeLoopbackTest, LogsTheClientEventsWithTimestamps) {
  StartBridge(Settings());
  auto client = ConnectReadyClient();
  ASSERT_NE(client, nullptr);
  client->Close();
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(dir + "/FILER.txt").find("Reconnect Exit") != std::string::npos; }));
  // The text also occurs at the start of the log, so the last occurrence is compared: it must lie
  // behind the exit message, which shows that the bridge is waiting for a client again.
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = ReadFile(dir + "/FILER.txt");
    return log.rfind("Wait For Accept") > log.find("Reconnect Exit");
  }));
  // Date and time fields may have one or two digits, as they are not padded. The stamp line ends
  // in a bare line feed while the message lines end in CR LF. The whole file has to match, so an
  // extra or missing event fails the test.
  const std::string stamp = R"(\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}-\n)";
  const std::regex expected(stamp + "Wait For Accept\r\n" + stamp + "0: Accept Done\r\n" + stamp +
                            "Recv fail, Reconnect\r\n" + stamp + "Recv fail, Reconnect Exit\r\n" + stamp +
                            "Wait For Accept\r\n");
  EXPECT_TRUE(std::regex_match(ReadFile(dir + "/FILER.txt"), expected)) << ReadFile(dir + "/FILER.txt");
}

TEST_F(SerialBridgeLoopbackTest, StopWithAClientConnectedClosesEverything) {
  StartBridge(Settings());
  auto client = ConnectReadyClient();
  ASSERT_NE(client, nullptr);
  // Read before Stop, after which the bridge reports port 0.
  const uint16_t tcpPort = bridge->TcpPort();
  bridge->Stop();
  EXPECT_EQ(bridge->UdpPort(), 0);
  EXPECT_EQ(bridge->TcpPort(), 0);
  EXPECT_FALSE(bridge->TcpClientReady());
  uint8_t b;
  // A result of 0 is an orderly end of stream; a receive time-out or a reset would give -1.
  EXPECT_EQ(recv(client->fd, &b, 1, 0), 0);  // the bridge closed its end
  EXPECT_EQ(ConnectTcp(tcpPort), nullptr);   // nobody listens any more
}

TEST_F(SerialBridgeLoopbackTest, ABusyPortEndsOnlyItsOwnSide) {
  // UDP port taken: the TCP side still carries data.
  Socket takenUdp(socket(AF_INET, SOCK_DGRAM, 0));
  // The zeroed address means every interface and the port is 0, so the system picks a free port
  // and this socket then occupies it on all local addresses.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(takenUdp.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  SerialBridgeSettings s = Settings();
  s.udpListenPort = LocalPort(takenUdp.fd);
  // Capturing begins before the start so that the bind messages are not missed, and the text is
  // compared only after the bridge has stopped.
  testing::internal::CaptureStderr();
  StartBridge(s, false);
  ASSERT_TRUE(WaitFor([&] { return bridge->TcpPort() != 0; }));
  auto client = ConnectReadyClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(SendAll(client->fd, {'T'}));
  ASSERT_TRUE(WaitFor([&] { return !CameraData().empty(); }));
  EXPECT_EQ(bridge->UdpPort(), 0);
  StopBridge();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bind socket.\niClientSocketInit failed.\n");
  // No lock is needed here: the bridge is gone, so the callback can no longer run. Clearing makes
  // the next wait depend on data from the second bridge alone.
  frames.clear();

  // TCP port taken by a listener: the UDP side still carries data.
  Socket takenTcp(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(bind(takenTcp.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(takenTcp.fd, 1), 0);
  s = Settings();
  s.tcpPort = LocalPort(takenTcp.fd);
  StartBridge(s, false);
  ASSERT_TRUE(WaitFor([&] { return bridge->UdpPort() != 0; }));
  Socket sender(socket(AF_INET, SOCK_DGRAM, 0));
  const sockaddr_in to = LoopbackAddress(bridge->UdpPort());
  ASSERT_EQ(sendto(sender.fd, "U", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
  ASSERT_TRUE(WaitFor([&] { return !CameraData().empty(); }));
  EXPECT_EQ(CameraData(), Bytes{'U'});
  EXPECT_EQ(bridge->TcpPort(), 0);
}

}  // namespace
}  // namespace orbelle
