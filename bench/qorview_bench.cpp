// qorview on screen, side by side with ffplay, under one Xvfb (1920x1080) and one simulator
// process on loopback:
//  - CPU per live 1080p25 H.264 4 Mbit/s camera (receive, decode, present): qorview on its
//    DirectDraw path and with --gdi, against ffplay playing the same camera through orbelle's RTSP
//    gateway (ffplay's own CPU; the gateway's is shown apart);
//  - how many 704x576 25 fps H.264 tiles qorview sustains: grids of 4, 9 and 16 tiles, each tile's
//    steady frame rate;
//  - latency from a frame's time word to the present that showed it (median, 99th percentile), at
//    the engine's default latency setting, from qorview's own summary;
//  - memory of one live 1080p player: qorview's resident set with two 1080p tiles less the one
//    with one tile, and the H.264 decoder's own share measured in this process on the same stream.
// CPU and memory are sampled from /proc over a window after a warm-up, so start-up is left out.
//   qorview_bench [--seconds N] [--only cpu,tiles,memory] [--tiles 4,9,16]
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "AvPictureDecoder.h"
#include "testsupport/camera_encoder.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "testsupport/orbelle_process.h"
#include "testsupport/process_stats.h"
#include "testsupport/qor_server_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "bench-pass";
constexpr int kHdCamera = 1;         // cameras 1 and 2: 1080p25 H.264 4 Mbit/s
constexpr int kFirstSdCamera = 11;   // cameras 11..26: 704x576 25 fps H.264 1 Mbit/s
// Equal to the largest tile count ParseOptions accepts, so ids formed as kFirstSdCamera + i stay
// among the cameras the simulator was given.
constexpr int kSdCameras = 16;
constexpr const char* kScreen = "1920x1080x24";
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// One below the stream's 25 fps, so a tile may lose up to 4 % of its rate and still count as
// sustained.
constexpr double kSustainedFps = 24.0;
// A share from 0 to 1, compared with Tile::steadyShown after that has been converted from a
// percentage.
constexpr double kSustainedShown = 0.98;

// Set by the signal handler and polled by Sleep and by main between stages. A run cut short this
// way returns with ok false and no error text.
std::atomic<bool> gStop{false};
void OnStopSignal(int) {
  gStop = true;
}

// Sleeps in small steps; false when a stop was asked for.
bool Sleep(std::chrono::milliseconds total) {
  // The last 50 ms step can overshoot the deadline, and the scheduler can add more, so callers
  // divide by time read from the clock and not by the length they asked for.
  const auto end = std::chrono::steady_clock::now() + total;
  while (!gStop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  // Reads the flag again, so a stop that arrives during the last step is reported too.
  return !gStop;
}

// Builds the JSON entry of one camera with a single channel, id 0. A key frame interval of 25 at
// 25 fps gives one key frame per second. The resolution is pasted in without escaping, so it must
// not contain quotes or backslashes.
std::string Channel(int id, const char* resolution, int kbps) {
  std::ostringstream j;
  j << R"({"id": )" << id << R"(, "group": 1, "ip": "127.0.0.1", "name": "cam )" << id
    << R"(", "desc": "", "channels": [{"id": 0, "name": "ch0", "codec": "h264", "resolution": ")" << resolution
    << R"(", "fps": 25, "bitrateKbps": )" << kbps
    << R"(, "keyFrameInterval": 25, "source": "loop", "audio": {"codec": "none"}}]})";
  return j.str();
}

// Builds the whole simulator configuration: 18 cameras (1, 2 and 11 to 26) in the one group, in
// just two video formats. The user and password are the same constants that RunViewer and
// RunFfplay log in with.
std::string SimulatorConfig() {
  std::ostringstream j;
  j << R"({"server": {"name": "viewer bench"}, "keepAliveTimeoutSec": 90,)"
    << R"("users": [{"name": ")" << kUser << R"(", "password": ")" << kPassword << R"("}],)"
    << R"("groups": [{"id": 1, "name": "all", "desc": ""}], "cameras": [)";
  // The height is 1088 because H.264 codes whole 16-line macroblocks: 1080 / 16 = 67.5, rounded up
  // to 68 rows. These two entries come first, so the loop below can put a comma before each of its
  // own.
  j << Channel(kHdCamera, "1920x1088", 4000) << "," << Channel(kHdCamera + 1, "1920x1088", 4000);
  for (int i = 0; i < kSdCameras; ++i) j << "," << Channel(kFirstSdCamera + i, "704x576", 1024);
  j << "]}";
  return j.str();
}

// ---------------------------------------------------------------------------------------------
// One X server for every player of the run.

class Xvfb {
 public:
  // Tries display numbers 70 to 99 and keeps the first server that becomes ready. On failure it
  // returns false with a reason in error, and Display() stays empty.
  bool Start(const std::string& logPath, std::string* error) {
    for (int n = 70; n < 100; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st {};
      // Either file marks the number as taken, even a lock left behind by a server that is gone.
      if (::stat(socket.c_str(), &st) == 0 || ::stat(lock.c_str(), &st) == 0) continue;
      testsupport::ChildOptions o;
      o.argv = {"Xvfb", ":" + std::to_string(n), "-screen", "0", kScreen, "-nolisten", "tcp"};
      o.outputPath = logPath;
      // A program that cannot be launched at all would fail the same way on the next number, so
      // the search ends here with the launcher's own error.
      if (!child_.Start(o, error)) return false;
      // The server creates its socket when it is able to accept clients, so the file's appearance
      // is the sign that players can be started.
      if (testsupport::WaitUntil([&] { return ::stat(socket.c_str(), &st) == 0; }, 10s)) {
        display_ = ":" + std::to_string(n);
        return true;
      }
      // No socket after 10 s: this server is given up and stopped before child_ is used again for
      // the next number.
      child_.Stop();
    }
    *error = "no X display could be started (is Xvfb installed?)";
    return false;
  }
  // Has the form ":70", ready to be passed to players as DISPLAY; empty until Start has succeeded.
  const std::string& Display() const { return display_; }

 private:
  testsupport::ChildProcess child_;
  std::string display_;
};

// ---------------------------------------------------------------------------------------------
// qorview runs

struct ViewerRun {
  // True only when qorview exited with status 0 and printed one tile line per requested camera.
  // The other figures mean something only then.
  bool ok = false;
  std::string error;
  double cores = 0;  // CPU seconds per second over the window
  long rssKb = 0;    // at the end of the window
  struct Tile {
    double fps = 0;
    uint64_t pictures = 0;
    uint64_t shown = 0;  // pictures a present showed before the next replaced them
    // From 0 to 1; qorview prints it as a percentage.
    double steadyShown = 0;  // share shown once the tile showed its first
  };
  std::vector<Tile> tiles;
  // -1 means that no latency line was found in the output, which alone does not make the run fail.
  int latencyMedian = -1, latencyP99 = -1;
  size_t presented = 0;
};

// The grid has side x side cells, and cameras may fill fewer of them: the memory stage shows one
// or two cameras in a 2x2 grid. The extra arguments go at the end of qorview's command line.
struct ViewerSetup {
  int side = 1;
  std::vector<int> cameras;
  std::vector<std::string> extra;
};

// Runs one qorview from start to exit. CPU and memory are sampled from outside while it plays;
// frame rates, shown shares and latency come from the summary it prints, so the run has to reach
// its own end before those can be read.
ViewerRun RunViewer(const std::string& exe, const std::string& display, int simPort, const ViewerSetup& setup,
                    std::chrono::seconds warmUp, std::chrono::seconds window, const std::string& logPath) {
  ViewerRun run;
  std::string cameras;
  for (int c : setup.cameras) cameras += (cameras.empty() ? "" : ",") + std::to_string(c);
  // The 2 s margin keeps qorview alive past the second sample. With 8 s of warm-up and a 20 s
  // window it is told to run for 30 s, while sampling ends at about 28 s.
  const auto total = warmUp + window + 2s;
  testsupport::ChildOptions o;
  o.argv = {exe,    "--server", "127.0.0.1:" + std::to_string(simPort),
            "--user", kUser,     "--grid",
            std::to_string(setup.side) + "x" + std::to_string(setup.side),
            "--cameras", cameras, "--size", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
            "--seconds", std::to_string(total.count())};
  o.argv.insert(o.argv.end(), setup.extra.begin(), setup.extra.end());
  o.env = {{"DISPLAY", display}, {"QOR_PASSWORD", kPassword}};
  o.outputPath = logPath;
  testsupport::ChildProcess viewer;
  if (!viewer.Start(o, &run.error)) return run;
  if (!Sleep(warmUp)) return run;
  const double cpu0 = testsupport::ProcessCpuSeconds(viewer.Pid());
  const auto t0 = std::chrono::steady_clock::now();
  if (!Sleep(window)) return run;
  const double cpu1 = testsupport::ProcessCpuSeconds(viewer.Pid());
  // Has to be read before the wait for exit, because /proc has no entry for a process that is
  // gone.
  run.rssKb = testsupport::ProcessRssKilobytes(viewer.Pid());
  // Uses the measured time, not the nominal window. For example, 5 CPU seconds over 20 s give 0.25
  // cores; several busy threads can take it above 1.
  run.cores = (cpu1 - cpu0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Only the margin of about 2 s should be left by now; 30 s leaves room for a slow shutdown. A
  // non-zero exit status rejects the run even though CPU and memory were already sampled.
  if (!viewer.WaitForExit(30s) || viewer.ExitStatus() != 0) {
    run.error = "qorview did not end well: " + viewer.Tail();
    return run;
  }
  std::istringstream lines(viewer.Output());
  std::string line;
  while (std::getline(lines, line)) {
    int median = 0, p99 = 0;
    size_t presented = 0;
    // Scanning starts at this field, so whatever text stands between "tile " and the counters does
    // not matter.
    const size_t at = line.find(" pictures=");
    ViewerRun::Tile t;
    // sscanf's %llu needs exactly this type, which uint64_t need not be, so the values are read
    // here and copied over afterwards.
    unsigned long long pictures = 0, shown = 0;
    if (line.rfind("tile ", 0) == 0 && at != std::string::npos &&
        std::sscanf(line.c_str() + at, " pictures=%llu shown=%llu steady_shown=%lf%% fps=%lf", &pictures, &shown,
                    &t.steadyShown, &t.fps) == 4) {
      // 98.0 in the summary becomes 0.98, the scale of kSustainedShown.
      t.steadyShown /= 100;
      t.pictures = pictures;
      t.shown = shown;
      run.tiles.push_back(t);
    }
    if (std::sscanf(line.c_str(), "latency_ms median=%d p99=%d presented=%zu", &median, &p99, &presented) == 3) {
      run.latencyMedian = median;
      run.latencyP99 = p99;
      run.presented = presented;
    }
  }
  // Compared with the cameras asked for, not with the grid's cells: two cameras in a 2x2 grid must
  // give two tile lines.
  run.ok = run.tiles.size() == setup.cameras.size();
  if (!run.ok) run.error = "no summary from qorview: " + viewer.Tail();
  return run;
}

// ---------------------------------------------------------------------------------------------
// ffplay through the RTSP gateway

struct FfplayRun {
  bool ok = false;
  std::string error;
  double cores = 0;         // ffplay alone
  double gatewayCores = 0;  // orbelle, for reference
  long rssKb = 0;
  std::string lastStatus;  // ffplay's own status line (frame drops: fd=)
};

// Writes the gateway's settings, starts orbelle for camera kHdCamera, waits for the URL it prints
// and lets ffplay play that URL. Both processes are sampled over the same window. ffplay gets no
// time limit, so its figures are taken while it is still playing.
FfplayRun RunFfplay(const std::string& orbelleExe, const std::string& display, int simPort,
                    std::chrono::seconds warmUp, std::chrono::seconds window, const testsupport::TempDir& dir) {
  FfplayRun run;
  const std::string xml = dir.File("rtspgw.xml");
  testsupport::GatewaySettings settings;
  settings.serverPort = static_cast<uint16_t>(simPort);
  settings.user = kUser;
  settings.password = kPassword;
  if (!testsupport::WriteFile(xml, testsupport::GatewayXml(&settings))) {
    run.error = "cannot write " + xml;
    return run;
  }
  std::vector<std::string> args = testsupport::HeadlessArgs(xml, kHdCamera);
  // The serial bridge that comes with the program stays on loopback.
  args.insert(args.end(), {"--bridge-destination",
                           "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort(SOCK_DGRAM))});
  // Declared before the player, so it is destroyed after it: on every return path the gateway
  // outlives the ffplay that reads from it.
  testsupport::OrbelleProcess gateway(orbelleExe, dir.Path(), args);
  const std::string url = gateway.WaitForUrl();
  if (url.empty()) {
    run.error = "orbelle printed no URL: " + gateway.Log();
    return run;
  }
  testsupport::ChildProcess player;
  testsupport::ChildOptions p;
  p.argv = {"ffplay", "-hide_banner", "-stats", "-x", std::to_string(kScreenWidth), "-y",
            std::to_string(kScreenHeight), "-window_title", "ffplay", url};
  p.env = {{"DISPLAY", display}};
  p.outputPath = dir.File("ffplay.log");
  if (!player.Start(p, &run.error) || !Sleep(warmUp)) return run;
  const double cpu0 = testsupport::ProcessCpuSeconds(player.Pid());
  const double gw0 = testsupport::ProcessCpuSeconds(gateway.Pid());
  const auto t0 = std::chrono::steady_clock::now();
  if (!Sleep(window)) return run;
  // Taken once and used for both processes, so their core figures share the same divisor.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cores = (testsupport::ProcessCpuSeconds(player.Pid()) - cpu0) / seconds;
  run.gatewayCores = (testsupport::ProcessCpuSeconds(gateway.Pid()) - gw0) / seconds;
  run.rssKb = testsupport::ProcessRssKilobytes(player.Pid());
  // Checked after sampling: had ffplay died during the window, the figures above would not
  // describe a playing process, so the run is rejected.
  if (!player.Running()) {
    run.error = "ffplay ended early: " + player.Tail();
    return run;
  }
  // ffplay rewrites its status line with carriage returns: the last one is the newest.
  const std::string out = player.Output();
  // Trailing line ends and blanks are skipped first, since the newest status may itself end in a
  // carriage return. For "a\rbc\r" end is 3, the separator before it is at 1, and substr(2, 2)
  // gives "bc". With no separator the text is taken from its beginning.
  const size_t end = out.find_last_not_of("\r\n ");
  if (end != std::string::npos) {
    const size_t start = out.find_last_of("\r\n", end);
    run.lastStatus = out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  }
  run.ok = true;
  return run;
}

// ---------------------------------------------------------------------------------------------
// The decoder's own memory on a 1080p stream like the camera's: this process's resident set after
// decoding three seconds of it, less the set before the decoder opened.

long DecoderOwnKilobytes(std::string* error) {
  // The same size, rate and bit rate as cameras 1 and 2, so the result can be set against the
  // memory of one qorview player. Returns -1 with a reason in error when encoding or opening the
  // decoder fails.
  qorsim::VideoFormat f;
  f.codec = qorsim::VideoCodec::kH264;
  f.width = 1920;
  f.height = 1088;
  f.fps = 25;
  f.bitrateKbps = 4000;
  f.keyFrameInterval = 25;
  // 75 frames are 3 s at 25 fps. They are all encoded before the first reading, so their own
  // memory is in both readings and cancels out.
  const auto frames = testsupport::EncodeCameraFrames(f, 75, error);
  if (frames.size() != 75) return -1;
  // Gives heap memory freed by the encoding back to the system. Otherwise the decoder could reuse
  // pages that are already resident, and its growth would come out too small.
  malloc_trim(0);
  const long before = testsupport::ProcessRssKilobytes(getpid());
  codecshim::AvPictureDecoder decoder("bench");
  // The setting the H.264 shim uses: slice threads, one per core.
  if (!decoder.Open(AV_CODEC_ID_H264, {0, FF_THREAD_SLICE})) {
    *error = "cannot open the H.264 decoder";
    return -1;
  }
  for (const auto& frame : frames) decoder.Decode(frame.data(), static_cast<int>(frame.size()));
  // The decoder is still open at this reading; it is destroyed only after the return value has
  // been computed.
  return testsupport::ProcessRssKilobytes(getpid()) - before;
}

// ---------------------------------------------------------------------------------------------

struct Options {
  int seconds = 20;
  bool cpu = true, tiles = true, memory = true;
  std::vector<int> tileCounts = {4, 9, 16};
};

// Returns false on an unknown option, a missing value or a value out of range; main then prints
// the usage. Options read before the bad one have already been written to o.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last without its value matches none of the branches below and ends in
    // the final else.
    const bool hasValue = i + 1 < argc;
    if (a == "--seconds" && hasValue) {
      o->seconds = std::atoi(argv[++i]);
      // atoi gives 0 for text that is not a number, so this check rejects that as well.
      if (o->seconds < 5) return false;
    } else if (a == "--only" && hasValue) {
      const std::string what = argv[++i];
      // Plain substring search, so the order and the separator of the names do not matter; stages
      // not named are switched off.
      o->cpu = what.find("cpu") != std::string::npos;
      o->tiles = what.find("tiles") != std::string::npos;
      o->memory = what.find("memory") != std::string::npos;
    } else if (a == "--tiles" && hasValue) {
      o->tileCounts.clear();
      std::istringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) {
        const int n = std::atoi(item.c_str());
        // These are the full square grids of side 1 to 4, and 16 is also the number of small
        // cameras configured.
        if (n != 1 && n != 4 && n != 9 && n != 16) return false;
        o->tileCounts.push_back(n);
      }
    } else {
      return false;
    }
  }
  return true;
}

// The smallest side whose square holds the tiles: 4 gives 2, 9 gives 3 and 16 gives 4. Counting up
// in integers avoids the rounding of a square root.
int SideOf(int tiles) {
  int side = 1;
  while (side * side < tiles) ++side;
  return side;
}

// The frame rate shown is that of the first tile, which is the whole picture for the single-camera
// runs printed here.
void PrintViewerRow(const char* what, const ViewerRun& r) {
  if (!r.ok) {
    std::printf("  %-34s failed: %s\n", what, r.error.c_str());
    return;
  }
  std::printf("  %-34s %5.3f cores  fps %.1f  latency median %d ms  p99 %d ms  rss %ld KB\n", what, r.cores,
              r.tiles.empty() ? 0.0 : r.tiles[0].fps, r.latencyMedian, r.latencyP99, r.rssKb);
}

}  // namespace

// Returns 2 for bad arguments and 1 when the display or the simulator does not start. A player run
// that fails later prints its reason in place of its figures, and the remaining measurements still
// go ahead with status 0.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: qorview_bench [--seconds N>=5] [--only cpu,tiles,memory] [--tiles 4,9,16]\n");
    return 2;
  }
  // Installed before the first child process starts. The default action would end the program at
  // once without running destructors; with the flag, the runs return early and main unwinds
  // normally.
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  const auto window = std::chrono::seconds(options.seconds);
  constexpr auto kWarmUp = 8s;

  // Declared ahead of the X server and the simulator, so it is destroyed after them; the X server
  // and the players write their logs here.
  testsupport::TempDir dir("qorview-bench");
  std::string error;
  Xvfb x;
  if (!x.Start(dir.File("xvfb.log"), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  testsupport::QorServerProcess sim(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  if (!sim.Start(SimulatorConfig(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string viewerExe = testsupport::ProgramFrom("QORVIEW", QORVIEW_EXE);
  const std::string orbelleExe = testsupport::ProgramFrom("ORBELLE", ORBELLE_EXE);
  std::printf("display %s %s, %ld cores, measured over %d s after %lld s of warm-up\n", x.Display().c_str(), kScreen,
              sysconf(_SC_NPROCESSORS_ONLN), options.seconds, static_cast<long long>(kWarmUp.count()));

  // The simulator encodes each format's loop on first use; that happens here, not in a figure.
  RunViewer(viewerExe, x.Display(), sim.controlPort, {2, {kHdCamera, kFirstSdCamera}, {}}, 2s, 8s,
            dir.File("warm.log"));

  if (options.cpu && !gStop) {
    std::printf("\n== One live 1080p25 H.264 4 Mbit/s camera on screen (1920x1080 window)\n");
    // The three players run in turn, each in a window of the same size on the same display, so
    // they do not compete with each other for the processor.
    const ViewerRun ddraw =
        RunViewer(viewerExe, x.Display(), sim.controlPort, {1, {kHdCamera}, {}}, kWarmUp, window, dir.File("hd.log"));
    const ViewerRun gdi = RunViewer(viewerExe, x.Display(), sim.controlPort, {1, {kHdCamera}, {"--gdi"}}, kWarmUp,
                                    window, dir.File("hd-gdi.log"));
    const FfplayRun ffplay = RunFfplay(orbelleExe, x.Display(), sim.controlPort, kWarmUp, window, dir);
    PrintViewerRow("qorview (DirectDraw path)", ddraw);
    PrintViewerRow("qorview --gdi", gdi);
    if (ffplay.ok) {
      std::printf("  %-34s %5.3f cores  rss %ld KB  (orbelle gateway %.3f cores)\n", "ffplay via RTSP", ffplay.cores,
                  ffplay.rssKb, ffplay.gatewayCores);
      std::printf("  %-34s %s\n", "ffplay status", ffplay.lastStatus.c_str());
      if (ddraw.ok && ffplay.cores > 0)
        std::printf("  qorview / ffplay CPU: %.2fx (goal at most 1.0x)\n", ddraw.cores / ffplay.cores);
    } else {
      std::printf("  %-34s failed: %s\n", "ffplay via RTSP", ffplay.error.c_str());
    }
  }

  if (options.tiles && !gStop) {
    std::printf("\n== 704x576 25 fps H.264 1 Mbit/s tiles (sustained: every tile decodes %.0f fps or more and "
                "at least %.0f%% of its pictures reach the screen)\n",
                kSustainedFps, kSustainedShown * 100);
    for (int count : options.tileCounts) {
      if (gStop) break;
      // For 9 tiles this is a 3x3 grid with cameras 11 to 19. Each tile has its own camera, so the
      // simulator serves a separate stream for each.
      ViewerSetup setup{SideOf(count), {}, {}};
      for (int i = 0; i < count; ++i) setup.cameras.push_back(kFirstSdCamera + i);
      // Unlike qorview's figure, the simulator's is averaged over the whole call, with start-up,
      // warm-up and exit included: about 30 s for a 20 s window.
      const double sim0 = sim.CpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      const ViewerRun r = RunViewer(viewerExe, x.Display(), sim.controlPort, setup, kWarmUp, window,
                                    dir.File("tiles" + std::to_string(count) + ".log"));
      const double simCores =
          (sim.CpuSeconds() - sim0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!r.ok) {
        std::printf("  %2d tiles: failed: %s\n", count, r.error.c_str());
        continue;
      }
      // Starting values no tile can exceed: a frame rate far above any real one, and the full
      // share of 1.
      double lowest = 1e9, lowestShown = 1;
      int sustained = 0;
      for (const auto& t : r.tiles) {
        const double shown = t.steadyShown;
        lowest = std::min(lowest, t.fps);
        lowestShown = std::min(lowestShown, shown);
        // A tile has to pass both tests: 25 fps with only 97 % of its pictures shown does not
        // count.
        if (t.fps >= kSustainedFps && shown >= kSustainedShown) ++sustained;
      }
      std::printf("  %2d tiles: %2d/%d sustained, lowest %.1f fps, lowest shown %.1f%%, qorview %.3f cores, "
                  "simulator %.3f cores, latency median %d ms p99 %d ms, rss %ld KB\n",
                  count, sustained, count, lowest, lowestShown * 100, r.cores, simCores, r.latencyMedian,
                  r.latencyP99, r.rssKb);
    }
  }

  if (options.memory && !gStop) {
    std::printf("\n== Memory of one live 1080p player (2x2 grid, resident set at the end of the window)\n");
    // Both runs use a 2x2 grid, so window, tile size and fixed costs are the same and the
    // difference is what the second player adds.
    const ViewerRun one =
        RunViewer(viewerExe, x.Display(), sim.controlPort, {2, {kHdCamera}, {}}, kWarmUp, window, dir.File("m1.log"));
    const ViewerRun two = RunViewer(viewerExe, x.Display(), sim.controlPort, {2, {kHdCamera, kHdCamera + 1}, {}},
                                    kWarmUp, window, dir.File("m2.log"));
    // Failure here is kept apart from the viewer runs: the player's size is still printed, with
    // the reason in error in place of the decoder's share.
    const long decoder = DecoderOwnKilobytes(&error);
    if (!one.ok || !two.ok) {
      std::printf("  failed: %s\n", (!one.ok ? one.error : two.error).c_str());
    } else {
      // For example, 90000 KB with one tile and 130000 KB with two make 40000 KB per player; a
      // decoder share of 30000 KB then leaves 10000 KB beyond it.
      const long player = two.rssKb - one.rssKb;
      std::printf("  one 1080p tile %ld KB, two %ld KB: one player %ld KB\n", one.rssKb, two.rssKb, player);
      if (decoder >= 0)
        std::printf("  the H.264 decoder's own (references, context) %ld KB; beyond it %ld KB (goal at most 16384)\n",
                    decoder, player - decoder);
      else
        std::printf("  the decoder's own share could not be measured: %s\n", error.c_str());
    }
  }
  return 0;
}
