// listen CHANNEL --seconds N --wav-out FILE [--latency MS]
// The engine's audio playback of a channel: a player with output plays the channel's sound
// through its audio decoder and renderer into SDL's disk driver, whose raw PCM becomes FILE as a
// WAV file in the format the renderer opened the device with, then one summary line.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Commands.h"
#include "EnginePlay.h"
#include "WavFile.h"
#include "lumora/MediaDataRecord.h"
#include "platform/wave_out.h"

namespace qorcli {

namespace {

const char* const kCodecNames[] = {"g7231", "amr", "aac", "alaw"};

// Written from the engine's threads.
struct ListenSink {
  std::mutex mu;
  uint64_t blocks = 0;
  int codec = -1;
  std::vector<WAVEFORMATEX> formats;  // every device open, in order
};

void OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  const auto* record = static_cast<const MediaDataRecord*>(data);
  auto* sink = static_cast<ListenSink*>(user);
  std::lock_guard<std::mutex> lock(sink->mu);
  if (record->kind == kDataAudioFrame) sink->codec = static_cast<int>(record->extra & 3);
  if (record->kind == kDataPcm) ++sink->blocks;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

int RunListen(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error) {
  EngineArgs args;
  if (!ParseEngineArgs(global.args, "listen", {"--wav-out"}, &args, error)) return kExitUsage;
  const std::string wavOut = args.files["--wav-out"];
  if (wavOut.empty()) {
    *error = "listen needs --wav-out FILE";
    return kExitUsage;
  }
  // The disk driver writes what the device plays; it starts the file afresh at every open.
  const std::string raw = wavOut + ".pcm";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);

  ListenSink sink;
  plat::SetWaveOutOpenObserver([&sink](const WAVEFORMATEX& f) {
    std::lock_guard<std::mutex> lock(sink.mu);
    sink.formats.push_back(f);
  });
  LumoraStreamStats stats{};
  int code = PlayThroughEngine(global, password, args, EnginePlay{MP_MODE_LIVE, OnPlayerEvent, &sink}, &stats, error);
  plat::SetWaveOutOpenObserver(nullptr);
  if (code != kExitOk) {
    std::remove(raw.c_str());
    return code;
  }

  std::lock_guard<std::mutex> lock(sink.mu);
  if (sink.formats.empty()) {
    std::remove(raw.c_str());
    *error = "the player never opened a sound device";
    return kExitFailure;
  }
  const WAVEFORMATEX& last = sink.formats.back();
  for (size_t i = 0; i + 1 < sink.formats.size(); ++i) {
    if (!SameFormat(sink.formats[i], last)) {
      std::fprintf(stderr, "qorcli: the sound format changed during the run (%u Hz x %u before, %u Hz x %u last); %s holds what played in the last format\n",
                   sink.formats[i].nSamplesPerSec, sink.formats[i].nChannels, last.nSamplesPerSec, last.nChannels,
                   wavOut.c_str());
      break;
    }
  }
  uint64_t pcmBytes = 0;
  const bool written = WriteWavFromRaw(raw, wavOut, last, &pcmBytes, error);
  std::remove(raw.c_str());
  if (!written) return kExitFailure;

  const char* codec = sink.codec >= 0 ? kCodecNames[sink.codec] : "none";
  const double seconds = static_cast<double>(pcmBytes) / (last.nAvgBytesPerSec > 0 ? last.nAvgBytesPerSec : 1);
  if (global.json) {
    Record r;
    r.Add("camera", static_cast<int64_t>(args.channel.camera));
    r.Add("channel", static_cast<int64_t>(args.channel.channel));
    r.Add("codec", std::string(codec));
    r.Add("rate", static_cast<int64_t>(last.nSamplesPerSec));
    r.Add("channels", static_cast<int64_t>(last.nChannels));
    r.Add("blocks", static_cast<int64_t>(sink.blocks));
    r.Add("milliseconds", static_cast<int64_t>(seconds * 1000));
    printer.Print(r);
  } else {
    std::printf("listen channel %d:%d codec=%s rate=%u channels=%u blocks=%llu seconds=%.2f\n", args.channel.camera,
                args.channel.channel, codec, last.nSamplesPerSec, last.nChannels,
                static_cast<unsigned long long>(sink.blocks), seconds);
  }
  return kExitOk;
}

}  // namespace qorcli
