// Log-in plus the whole directory (10,000 cameras in 500 groups) from a qor-server process on
// loopback: the compressed mode (one connection, one zlib payload, cameras then served from the
// cache) against the per-command mode (the group list, then one connection per group for its
// cameras). Prints the per-command / compressed ratio of the time per full fetch at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "DirectoryCache.h"
#include "testsupport/files.h"
#include "testsupport/qor_server_process.h"
#include "vennet/Vennet.h"

namespace {

constexpr int kGroups = 500;
constexpr int kCameras = 10000;

// 20 cameras per group. Short names and no ip or channels: the compressed directory text must
// stay below the client's 256 KiB inflate buffer, which 10,000 cameras with addresses and a
// channel line each would not.
std::string DirectoryConfig() {
  std::ostringstream j;
  j << R"({"server": {"name": "bench"}, "users": [{"name": "admin", "password": "admin123"}], "groups": [)";
  for (int g = 1; g <= kGroups; ++g)
    j << (g > 1 ? "," : "") << R"({"id": )" << g << R"(, "name": "G)" << g << R"("})";
  j << R"(], "cameras": [)";
  for (int c = 1; c <= kCameras; ++c) {
    j << (c > 1 ? "," : "") << R"({"id": )" << c << R"(, "group": )" << (c - 1) / (kCameras / kGroups) + 1
      << R"(, "ip": "", "name": "C)" << c << R"("})";
  }
  j << "]}";
  return j.str();
}

double gMeanMs[2] = {0, 0};  // by mode: compressed, per-command

// Arg: 0 compressed, 1 per-command. One iteration: log in, fetch every group and every group's
// cameras, check the totals. The log-out afterwards is outside the iteration time; logout_ms
// reports it.
void BM_DirectoryFetch(benchmark::State& state) {
  const bool perCommand = state.range(0) == 1;
  state.SetLabel(perCommand ? "per-command" : "compressed");

  // The server runs as its own process, so this process's CPU time is the client's alone.
  testsupport::QorServerProcess server(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  std::string error;
  if (!server.Start(DirectoryConfig(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  Vennet* vn = Vennet::GetInstance();
  vndir::SetDirectoryModeForTest(perCommand ? vndir::DirectoryMode::kPerCommand
                                            : vndir::DirectoryMode::kCompressed);
  const double serverCpu0 = server.CpuSeconds();
  double seconds = 0, logoutSeconds = 0;
  int64_t fetches = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    tagServerInfo info{};
    if (vn->Connect("127.0.0.1", server.controlPort, "admin", "admin123", &info, VN_CONNECT_UDP) != 0) {
      state.SkipWithError("Connect failed");
      break;
    }
    size_t groups = 0, cameras = 0;
    if (CameraGroupInfoList* list = vn->GetAllCamerGroupInfoInServer(info.id)) {
      groups = list->size();
      for (const tagCameraGroupInfo* g : *list) {
        if (CameraInfoList* cams = vn->GetCameraDetailInfoInGroup(info.id, g->id)) {
          cameras += cams->size();
          vn->DeleteList(cams);
        }
      }
      vn->DeleteList(list);
    }
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    const auto t1 = std::chrono::steady_clock::now();
    vn->DisconnectServer(info.id);
    logoutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (groups != kGroups || cameras != kCameras) {
      const std::string text =
          "fetched " + std::to_string(groups) + " groups, " + std::to_string(cameras) + " cameras";
      state.SkipWithError(text.c_str());
      break;
    }
    seconds += dt;
    ++fetches;
  }
  vndir::SetDirectoryModeForTest(std::nullopt);
  if (fetches == 0) return;
  gMeanMs[perCommand ? 1 : 0] = seconds * 1e3 / static_cast<double>(fetches);
  state.SetItemsProcessed(fetches * kCameras);
  state.counters["server_cpu_ms_per_fetch"] =
      (server.CpuSeconds() - serverCpu0) * 1e3 / static_cast<double>(fetches);
  state.counters["logout_ms"] = logoutSeconds * 1e3 / static_cast<double>(fetches);
}
BENCHMARK(BM_DirectoryFetch)
    ->ArgName("per_command")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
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
  if (gMeanMs[0] > 0 && gMeanMs[1] > 0) {
    std::printf(
        "full fetch (log-in + %d groups + %d cameras): compressed %.1f ms, per-command %.1f ms, "
        "per-command / compressed = %.2f\n",
        kGroups, kCameras, gMeanMs[0], gMeanMs[1], gMeanMs[1] / gMeanMs[0]);
  }
  Vennet::ReleaseInstance();
  return 0;
}
