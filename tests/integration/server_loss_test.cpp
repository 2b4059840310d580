// A server that goes while it streams a camera's channels in all four slots: every stream
// ends with it, whether it is disconnected or its control link breaks, and nothing of it is
// left for a late datagram to reach.
#include <array>

#include "Vennet/loopback.h"
#include "integration/sim_fixture.h"

namespace {

using namespace itest;

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

constexpr int kQuadCam = 30;  // channels 0 to 3
constexpr int kSlots = 4;
constexpr int32_t kFirstPlayer = 20;

qorsim::SimConfig QuadConfig() {
  qorsim::SimConfig c = SmallConfig();
  qorsim::CameraConfig quad;
  quad.id = kQuadCam;
  quad.groupId = 1;
  quad.ip = "10.1.0.30";
  quad.name = "Quad";
  quad.channels = {Channel(0, "a"), Channel(1, "b"), Channel(2, "c"), Channel(3, "d")};
  c.cameras.push_back(quad);
  return c;
}

enum class Loss { kDisconnected, kLinkBroken };

struct LossCase {
  const char* name;
  int32_t type;
  Loss loss;
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerLossTest : public SimTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Sink::Get().Clear();
  }
  uint32_t SocketCount() {
    OSMutexLocker locker(vn->GetUdpMutex());
    return vn->GetSocketQueue()->GetLength();
  }
  size_t Delivered() {
    size_t n = 0;
    for (int i = 0; i < kSlots; ++i) n += Sink::Get().Count(kFirstPlayer + i);
    return n;
  }
};

TEST_P(ServerLossTest, EveryStreamOfEverySlotEndsWithItsServer) {
  const LossCase& c = GetParam();
  qorsim::Simulator* sim = StartSim(QuadConfig());
  const int32_t server = Login(sim, c.type);
  ASSERT_NE(server, 0);
  FetchDirectory(server);

  std::array<uint32_t, kSlots> words{};
  for (int i = 0; i < kSlots; ++i) {
    words[i] = qorsim::ChannelWord(kQuadCam, i);
    ASSERT_EQ(vn->QorAssignPlayer(int32_t(words[i]), kFirstPlayer + i), 0) << "slot " << i;
  }
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < kSlots; ++i)
      if (Sink::Get().Count(kFirstPlayer + i) < 3) return false;
    return true;
  })) << "every slot streams";
  std::vector<uint16_t> ports;
  for (const qorsim::StreamInfo& s : sim->Streams())
    if (!s.overTcp) ports.push_back(s.destPort);
  EXPECT_EQ(ports.size(), c.type == VN_CONNECT_UDP ? size_t(kSlots) : 0u);

  if (c.loss == Loss::kDisconnected) {
    ASSERT_EQ(vn->DisconnectServer(server), 0);
  } else {
    ASSERT_EQ(sim->DropControlLinks(), 1);
    ASSERT_TRUE(WaitUntil([] { return !Events::Get().Of(NET_EVENT_SERVERLOST).empty(); }));
  }
  Forget(server);

  if (c.loss == Loss::kDisconnected) {
    // The server was asked to end each stream, whatever its slot.
    for (uint32_t word : words) {
      int quits = 0;
      for (const std::string& line : sim->AllReceivedLines()) {
        const size_t comma = line.find(", ");
        quits += line.rfind("QUIT ", 0) == 0 && comma != std::string::npos &&
                 line.substr(comma + 2) == std::to_string(word);
      }
      EXPECT_EQ(quits, 1) << "QUIT for channel " << word;
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return SocketCount() == 0; })) << SocketCount() << " sockets left";
  EXPECT_TRUE(WaitUntil([&] { return vn->FindTcpLink(server) == nullptr; }));
  EXPECT_TRUE(WaitUntil([&] {
    for (const qorsim::StreamInfo& s : sim->Streams())
      if (s.running) return false;
    return true;
  })) << "the server still streams";

  // By now the session has had time to delete itself; a datagram on any of the old ports
  // reaches nobody.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * FastTimings().retryMsec));
  const size_t before = Delivered();
  // From 127.0.0.1, the server's own address: only a closed port stops them.
  const uint8_t packet[64] = {0, 2};
  for (uint16_t port : ports) loopback::SendDatagram(port, packet, sizeof packet);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Delivered(), before);
}

INSTANTIATE_TEST_SUITE_P(Losses, ServerLossTest,
                         ::testing::Values(LossCase{"UdpDisconnected", VN_CONNECT_UDP, Loss::kDisconnected},
                                           LossCase{"UdpLinkBroken", VN_CONNECT_UDP, Loss::kLinkBroken},
                                           LossCase{"TcpDisconnected", VN_CONNECT_TCP, Loss::kDisconnected},
                                           LossCase{"TcpLinkBroken", VN_CONNECT_TCP, Loss::kLinkBroken}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
