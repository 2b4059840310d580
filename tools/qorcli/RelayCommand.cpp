// relay CHANNEL --seconds N --video-out FILE [--audio-out FILE] [--latency MS]
// The engine's view of a channel: the camera manager assigns it to a relay-mode player, whose
// released frames are written as they come (video: the Annex B frames one after another; audio:
// the raw frames), then one summary line.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "Commands.h"
#include "EnginePlay.h"
#include "lumora/MediaDataRecord.h"

namespace qorcli {

namespace {

// Written from the engine's tick thread, one frame at a time.
struct RelaySink {
  std::mutex mu;
  FILE* video = nullptr;
  FILE* audio = nullptr;
  std::atomic<uint64_t> videoFrames{0};
  std::atomic<uint64_t> audioFrames{0};
  bool writeFailed = false;
};

void OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  auto* sink = static_cast<RelaySink*>(user);
  const auto* record = static_cast<const MediaDataRecord*>(data);
  FILE* file = nullptr;
  if (record->kind == kDataVideoFrame) {
    file = sink->video;
    ++sink->videoFrames;
  } else if (record->kind == kDataAudioFrame) {
    file = sink->audio;
    ++sink->audioFrames;
  }
  if (file == nullptr || record->length == 0) return;
  std::lock_guard<std::mutex> lock(sink->mu);
  if (std::fwrite(record->data, 1, record->length, file) != record->length) sink->writeFailed = true;
}

}  // namespace

int RunRelay(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error) {
  EngineArgs args;
  if (!ParseEngineArgs(global.args, "relay", {"--video-out", "--audio-out"}, &args, error)) return kExitUsage;
  const std::string videoOut = args.files["--video-out"], audioOut = args.files["--audio-out"];
  if (videoOut.empty()) {
    *error = "relay needs --video-out FILE";
    return kExitUsage;
  }

  RelaySink sink;
  sink.video = std::fopen(videoOut.c_str(), "wb");
  if (sink.video == nullptr) {
    *error = videoOut + ": cannot write";
    return kExitFailure;
  }
  if (!audioOut.empty()) {
    sink.audio = std::fopen(audioOut.c_str(), "wb");
    if (sink.audio == nullptr) {
      std::fclose(sink.video);
      *error = audioOut + ": cannot write";
      return kExitFailure;
    }
  }

  LumoraStreamStats stats{};
  int code = PlayThroughEngine(global, password, args, EnginePlay{MP_MODE_RELAY, OnPlayerEvent, &sink}, &stats, error);
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    if (std::fclose(sink.video) != 0) sink.writeFailed = true;
    if (sink.audio != nullptr && std::fclose(sink.audio) != 0) sink.writeFailed = true;
  }
  if (code == kExitOk && sink.writeFailed) {
    *error = "writing the relayed frames failed";
    code = kExitFailure;
  }
  if (code != kExitOk) return code;

  const uint64_t recovered = stats.xorRepaired + stats.rsRebuilt;
  if (global.json) {
    Record r;
    r.Add("frames", static_cast<int64_t>(sink.videoFrames.load()));
    r.Add("audio", static_cast<int64_t>(sink.audioFrames.load()));
    r.Add("lost", static_cast<int64_t>(stats.lost));
    r.Add("recovered", static_cast<int64_t>(recovered));
    printer.Print(r);
  } else {
    std::printf("frames=%llu lost=%llu recovered=%llu\n",
                static_cast<unsigned long long>(sink.videoFrames.load()),
                static_cast<unsigned long long>(stats.lost), static_cast<unsigned long long>(recovered));
  }
  return kExitOk;
}

}  // namespace qorcli
