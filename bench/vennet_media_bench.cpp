// Media receive throughput: packets per second from a qor-server process to the RTP sink, over
// UDP (connect type 1) and over the TCP media link (type 2), on loopback. The server runs as its
// own process so this process's CPU time is the client side's alone.
//
// Counters per run: rx_pps (packets that reached the sink), sent_pps (what the server says it
// handed to the network: sendto() for UDP, its link backlog for TCP), lost (1 - received/sent),
// client CPU seconds per million received packets, and the server process's CPU share.
// Both counts are read at the window edges, so packets in flight (or a TCP backlog draining)
// can make `lost` slightly negative. The server drops, and does not count, TCP frames that
// do not fit its link backlog: there sent_pps below the offered rate means the link is full.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/process_stats.h"
#include "testsupport/qor_server_process.h"
#include "vennet/Vennet.h"

namespace {

constexpr int kChannelsPerCamera = 4;

std::atomic<uint64_t> gPackets{0};
std::atomic<uint64_t> gBytes{0};

void CountingSink(int32_t /*player*/, uint8_t* /*packet*/, int32_t length) {
  gPackets.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
}

// Streams the server runs, and the packets it has sent on them.
struct StreamTotals {
  int running = 0;
  int overTcp = 0;
  uint64_t sent = 0;
};
StreamTotals Streams(const testsupport::QorServerProcess& server) {
  StreamTotals t;
  std::istringstream in(server.Admin("streams"));
  std::string item;
  in >> item;           // "OK"
  while (in >> item) {  // word:udp|tcp:run|stop|timeout:sent
    const auto p1 = item.find(':'), p2 = item.find(':', p1 + 1), p3 = item.find(':', p2 + 1);
    if (p3 == std::string::npos) continue;
    if (item.compare(p2 + 1, p3 - p2 - 1, "run") == 0) {
      ++t.running;
      if (item.compare(p1 + 1, p2 - p1 - 1, "tcp") == 0) ++t.overTcp;
    }
    t.sent += std::strtoull(item.c_str() + p3 + 1, nullptr, 10);
  }
  return t;
}

// Synthetic cameras at 60 frames a second, frames capped at one packet, and one 20 ms A-law
// frame a packet: about 110 packets per second per channel.
std::string MediaConfig(int cameras) {
  std::ostringstream j;
  j << R"({"server": {"name": "bench"}, "keepAliveTimeoutSec": 90,)"
    << R"("users": [{"name": "admin", "password": "admin123"}],)"
    << R"("groups": [{"id": 1, "name": "all", "desc": ""}], "cameras": [)";
  for (int c = 1; c <= cameras; ++c) {
    j << (c > 1 ? "," : "") << R"({"id": )" << c << R"(, "group": 1, "ip": "127.0.0.1", "name": "cam)" << c
      << R"(", "desc": "", "channels": [)";
    for (int k = 0; k < kChannelsPerCamera; ++k) {
      j << (k > 0 ? "," : "") << R"({"id": )" << k << R"(, "name": "ch", "codec": "h264", "fps": 60,)"
        << R"("bitrateKbps": 4000, "keyFrameInterval": 60, "source": "synthetic", "onePacketFrames": true,)"
        << R"("audio": {"codec": "g711a", "unitsPerPacket": 1}})";
    }
    j << "]}";
  }
  j << "]}";
  return j.str();
}

// Args: connect type (1 UDP, 2 TCP), cameras (4 channels each). Each iteration is a one-second
// window of the running streams.
void BM_MediaReceive(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const int cameras = static_cast<int>(state.range(1));
  state.SetLabel(type == VN_CONNECT_UDP ? "udp" : "tcp");

  // The server runs as its own process, so this process's CPU time is the client's alone.
  testsupport::QorServerProcess server(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  std::string error;
  if (!server.Start(MediaConfig(cameras), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  Vennet* vn = Vennet::GetInstance();
  vn->SetRTPStreamSinkFunc(&CountingSink);
  tagServerInfo info{};
  if (vn->Connect("127.0.0.1", server.controlPort, "admin", "admin123", &info, type) != 0) {
    state.SkipWithError("Connect failed");
    return;
  }
  // The camera registry comes from the directory.
  if (CameraGroupInfoList* groups = vn->GetAllCamerGroupInfoInServer(info.id)) {
    for (const tagCameraGroupInfo* g : *groups)
      vn->DeleteList(vn->GetCameraDetailInfoInGroup(info.id, g->id));
    vn->DeleteList(groups);
  }

  std::vector<int32_t> words;
  for (int c = 1; c <= cameras; ++c) {
    for (int k = 0; k < kChannelsPerCamera; ++k) words.push_back(static_cast<int32_t>((k << 16) | c));
  }
  for (size_t i = 0; i < words.size(); ++i) vn->QorAssignPlayer(words[i], static_cast<int32_t>(i));

  const auto streams = Streams(server);
  const int wantTcp = type == VN_CONNECT_TCP ? static_cast<int>(words.size()) : 0;
  if (streams.running != static_cast<int>(words.size()) || streams.overTcp != wantTcp) {
    const std::string text = "server runs " + std::to_string(streams.running) + " streams (" +
                             std::to_string(streams.overTcp) + " over TCP), expected " +
                             std::to_string(words.size());
    state.SkipWithError(text.c_str());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first key frames

  uint64_t received = 0, sent = 0, bytes = 0;
  double clientCpu = 0, serverCpu = 0, seconds = 0;
  for (auto _ : state) {
    const uint64_t p0 = gPackets.load(), b0 = gBytes.load();
    const uint64_t s0 = Streams(server).sent;
    const double c0 = testsupport::ThisProcessCpuSeconds(), sc0 = server.CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t p1 = gPackets.load(), b1 = gBytes.load();
    const uint64_t s1 = Streams(server).sent;
    const double c1 = testsupport::ThisProcessCpuSeconds(), sc1 = server.CpuSeconds();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    received += p1 - p0;
    bytes += b1 - b0;
    sent += s1 - s0;
    clientCpu += c1 - c0;
    serverCpu += sc1 - sc0;
    seconds += dt;
  }

  for (size_t i = 0; i < words.size(); ++i) vn->QorAssignPlayer(words[i], -1);
  vn->DisconnectServer(info.id);

  using benchmark::Counter;
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["streams"] = static_cast<double>(words.size());
  state.counters["rx_pps"] = Counter(static_cast<double>(received), Counter::kIsRate);
  state.counters["sent_pps"] = Counter(static_cast<double>(sent), Counter::kIsRate);
  state.counters["lost"] = sent > 0 ? 1.0 - static_cast<double>(received) / static_cast<double>(sent) : 0.0;
  state.counters["client_cpu_s_per_Mpkt"] =
      received > 0 ? clientCpu * 1e6 / static_cast<double>(received) : 0.0;
  state.counters["client_cpu_share"] = seconds > 0 ? clientCpu / seconds : 0.0;
  state.counters["server_cpu_share"] = seconds > 0 ? serverCpu / seconds : 0.0;
}
BENCHMARK(BM_MediaReceive)
    ->ArgNames({"type", "cameras"})
    ->ArgsProduct({{VN_CONNECT_UDP, VN_CONNECT_TCP}, {4, 16, 64, 256}})
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Vennet::ReleaseInstance();
  return 0;
}
