// What the decoder shims' thread setting costs and gives on a 1080p camera stream: the simulator's
// 1920x1088 25 fps 4 Mbit/s H.264 and H.265 test pattern, one slice per frame (as its cameras send
// it) and four slices per frame (an encoder with four threads), decoded one access unit per call
// as the engine feeds them. Per setting: wall and whole-process CPU time per frame, and how many
// calls gave back no picture of their own frame (frame threads hold pictures back; a live viewer
// then lags by that many frames).
//   video_decode_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "AvPictureDecoder.h"
#include "testsupport/camera_encoder.h"
#include "testsupport/process_stats.h"

namespace {

constexpr int kFrames = 75;  // three seconds, three key frames

struct StreamKey {
  qorsim::VideoCodec codec;
  int slices;
  bool operator<(const StreamKey& o) const { return std::tie(codec, slices) < std::tie(o.codec, o.slices); }
};

const std::vector<std::vector<uint8_t>>& Stream(StreamKey key) {
  static std::map<StreamKey, std::vector<std::vector<uint8_t>>> made;
  auto& frames = made[key];
  if (!frames.empty()) return frames;
  qorsim::VideoFormat f;
  f.codec = key.codec;
  f.width = 1920;
  f.height = 1088;
  f.fps = 25;
  f.bitrateKbps = 4000;
  f.keyFrameInterval = 25;
  // x264 at zero latency cuts each frame into one slice per thread.
  f.threads = key.slices;
  std::string error;
  frames = testsupport::EncodeCameraFrames(f, kFrames, &error);
  return frames;
}

void Decode(benchmark::State& state, qorsim::VideoCodec codec, int slices, codecshim::ThreadSetting threads) {
  const auto& frames = Stream({codec, slices});
  if (frames.size() != kFrames) {
    state.SkipWithError("the simulator's encoder made no stream");
    return;
  }
  const AVCodecID id = codec == qorsim::VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  double cpu = 0, wall = 0;
  int64_t heldBack = 0, decoded = 0;
  for (auto _ : state) {
    codecshim::AvPictureDecoder decoder("bench");
    if (!decoder.Open(id, threads)) {
      state.SkipWithError("cannot open the decoder");
      return;
    }
    const double cpu0 = testsupport::ThisProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (const auto& f : frames) {
      if (decoder.Decode(f.data(), static_cast<int>(f.size())) == nullptr) ++heldBack;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    cpu += testsupport::ThisProcessCpuSeconds() - cpu0;
    decoded += kFrames;
  }
  state.counters["wall_ms_per_frame"] = wall * 1000 / static_cast<double>(decoded);
  state.counters["cpu_ms_per_frame"] = cpu * 1000 / static_cast<double>(decoded);
  state.counters["no_own_picture"] = static_cast<double>(heldBack) / static_cast<double>(state.iterations());
}

void Register() {
  struct Setting {
    const char* name;
    codecshim::ThreadSetting threads;
  };
  const Setting settings[] = {
      {"one_thread", {1, FF_THREAD_SLICE}},
      {"slice_threads_2", {2, FF_THREAD_SLICE}},
      {"slice_threads_auto", {0, FF_THREAD_SLICE}},
      {"frame_threads_2", {2, FF_THREAD_FRAME}},
  };
  for (qorsim::VideoCodec codec : {qorsim::VideoCodec::kH264, qorsim::VideoCodec::kH265}) {
    for (int slices : {1, 4}) {
      for (const Setting& s : settings) {
        const std::string name = std::string(codec == qorsim::VideoCodec::kH264 ? "h264" : "h265") + "_1080p_" +
                                 std::to_string(slices) + "slice/" + s.name;
        benchmark::RegisterBenchmark(name.c_str(), Decode, codec, slices, s.threads)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
