// decode CHANNEL --seconds N --yuv-out FILE [--latency MS]
// The engine's decoding of a channel: the camera manager assigns it to a player that decodes but
// shows nothing, and every picture it reports is written as raw I420 (Y, then U, then V), in the
// order the decoder made them, then one summary line.
#include <cstdio>
#include <mutex>

#include "Commands.h"
#include "EnginePlay.h"
#include "lumora/MediaDataRecord.h"

namespace qorcli {

namespace {

// Written from the decoder's thread, one picture at a time.
struct PictureSink {
  std::mutex mu;
  FILE* out = nullptr;
  uint64_t pictures = 0;
  int width = 0;
  int height = 0;
  bool writeFailed = false;
};

bool WritePlane(FILE* out, const uint8_t* plane, size_t bytes) {
  return bytes == 0 || (plane != nullptr && std::fwrite(plane, 1, bytes, out) == bytes);
}

void OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  const auto* record = static_cast<const MediaDataRecord*>(data);
  if (record->kind != kDataPicture || record->data == nullptr) return;
  const auto* picture = static_cast<const PictureDescription*>(record->data);
  if (picture->width <= 0 || picture->height <= 0) return;
  auto* sink = static_cast<PictureSink*>(user);
  const size_t luma = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
  const size_t chroma = static_cast<size_t>(picture->width / 2) * static_cast<size_t>(picture->height / 2);
  std::lock_guard<std::mutex> lock(sink->mu);
  // The planes are the decoder's and only valid during this call.
  if (!WritePlane(sink->out, picture->y, luma) || !WritePlane(sink->out, picture->u, chroma) ||
      !WritePlane(sink->out, picture->v, chroma))
    sink->writeFailed = true;
  ++sink->pictures;
  sink->width = picture->width;
  sink->height = picture->height;
}

}  // namespace

int RunDecode(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error) {
  EngineArgs args;
  if (!ParseEngineArgs(global.args, "decode", {"--yuv-out"}, &args, error)) return kExitUsage;
  const std::string yuvOut = args.files["--yuv-out"];
  if (yuvOut.empty()) {
    *error = "decode needs --yuv-out FILE";
    return kExitUsage;
  }
  PictureSink sink;
  sink.out = std::fopen(yuvOut.c_str(), "wb");
  if (sink.out == nullptr) {
    *error = yuvOut + ": cannot write";
    return kExitFailure;
  }

  LumoraStreamStats stats{};
  int code =
      PlayThroughEngine(global, password, args, EnginePlay{MP_MODE_NOOUTPUT, OnPlayerEvent, &sink}, &stats, error);
  std::lock_guard<std::mutex> lock(sink.mu);
  if (std::fclose(sink.out) != 0) sink.writeFailed = true;
  if (code == kExitOk && sink.writeFailed) {
    *error = "writing the decoded pictures failed";
    code = kExitFailure;
  }
  if (code != kExitOk) return code;

  if (global.json) {
    Record r;
    r.Add("frames", static_cast<int64_t>(sink.pictures));
    r.Add("width", static_cast<int64_t>(sink.width));
    r.Add("height", static_cast<int64_t>(sink.height));
    r.Add("lost", static_cast<int64_t>(stats.lost));
    printer.Print(r);
  } else {
    std::printf("frames=%llu width=%d height=%d lost=%llu\n", static_cast<unsigned long long>(sink.pictures),
                sink.width, sink.height, static_cast<unsigned long long>(stats.lost));
  }
  return kExitOk;
}

}  // namespace qorcli
