// A camera stream's own send state: its packets keep flowing while the stream table's lock is
// held (channel changes, inspection, keep-alives and control sessions take it), and once a
// stop has returned the stream has sent exactly what it counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "delivery/StreamTable.h"
#include "sim_test_support.h"

namespace {

TEST(StreamSendState, PacketsFlowWhileTheStreamTableIsLockedAndStopIsFinal) {
  const qorsim::SimConfig cfg = simtest::SmallConfig();  // camera 10 channel 0: synthetic, 25 fps
  const uint32_t word = qorsim::ChannelWord(10, 0);
  qorsim::MediaLinks links;
  qorsim::MediaOutlets outlets;
  outlets.links = &links;
  outlets.udpFd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(outlets.udpFd, 0);
  simtest::Udp client;
  {
    qorsim::StreamTable table(cfg, outlets);
    qorsim::StreamTable::StartRequest start;
    start.sessionId = 1;
    start.word = word;
    start.streamId = 1;
    start.dest.sin_family = AF_INET;
    start.dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    start.dest.sin_port = htons(client.port);
    ASSERT_TRUE(table.Start(start));
    uint64_t received = 0;
    ASSERT_FALSE(client.Recv(3000).empty()) << "the stream sends";
    ++received;

    // The channel-change callback runs with the table's lock held: a job that keeps it for as
    // long as ten packets take.
    int whileLocked = 0;
    std::string error;
    ASSERT_TRUE(table.ForChannel(
        word, &error,
        [&](qorsim::ChannelConfig&) {
          while (whileLocked < 10 && !client.Recv(2000).empty()) ++whileLocked;
          return true;
        },
        nullptr))
        << error;
    EXPECT_EQ(10, whileLocked) << "packets that arrived while the table's lock was held";
    received += static_cast<uint64_t>(whileLocked);

    table.Stop(1, word);
    const uint64_t sent = table.PacketsSent(word);
    while (!client.Recv(300).empty()) ++received;
    EXPECT_EQ(sent, received) << "after the stop nothing more went out, and every packet sent was counted";
    ASSERT_EQ(1u, table.Infos().size());
    EXPECT_FALSE(table.Infos()[0].running);
    EXPECT_EQ(sent, table.Infos()[0].packetsSent);
  }
  close(outlets.udpFd);
}

}  // namespace
