// relay CHANNEL --seconds N --video-out FILE [--audio-out FILE] [--latency MS]
// The engine's view of a channel: the camera manager assigns it to a relay-mode player, whose
// released frames are written as they come (video: the Annex B frames one after another; audio:
// the raw frames), then one summary line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "CliArgs.h"
#include "Commands.h"
#include "lumora/MediaDataRecord.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"

namespace qorcli {

namespace {

constexpr int kRelayPlayer = 0;
constexpr int64_t kDefaultSeconds = 10;

struct RelayArgs {
  ChannelRef channel;
  int64_t seconds = kDefaultSeconds;
  std::string videoOut;
  std::string audioOut;
  int64_t latency = -1;  // -1: the player's default
};

bool ParseRelayArgs(const std::vector<std::string>& args, RelayArgs* out, std::string* error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--seconds") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 1, 86400, &out->seconds)) {
        *error = "--seconds must be 1..86400";
        return false;
      }
    } else if (a == "--latency") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 0, 60000, &out->latency)) {
        *error = "--latency must be 0..60000 ms";
        return false;
      }
    } else if (a == "--video-out") {
      if (!value(&out->videoOut)) return false;
    } else if (a == "--audio-out") {
      if (!value(&out->audioOut)) return false;
    } else if (!a.empty() && a[0] == '-') {
      *error = "relay does not take " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) {
    *error = "relay needs one channel (CAMERA, CAMERA:CHANNEL or 0xWORD)";
    return false;
  }
  if (out->videoOut.empty()) {
    *error = "relay needs --video-out FILE";
    return false;
  }
  return ParseChannel(positional[0], &out->channel, error);
}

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

const char* ConnectText(int rc) {
  switch (rc) {
    case -4:
      return "the server refused the user or password";
    case -7:
      return "the server cannot be reached";
    default:
      return "the connection failed";
  }
}

// Reads the server's directory (the server link learns where each camera is) and looks for camera.
bool FindCamera(CCameraMngr* manager, int serverId, int camera) {
  _CAM_GROUP_INFO* groups = nullptr;
  const int groupCount = manager->RetrieveCamGroupArrayFromServer(serverId, &groups);
  bool found = false;
  for (int g = 0; g < groupCount; ++g) {
    _CAM_INFO* cameras = nullptr;
    const int count = manager->RetrieveCamArrayFromServer(serverId, groups[g].groupId, &cameras);
    for (int c = 0; c < count; ++c) found = found || cameras[c].cameraId == camera;
    manager->FreeCamArray(cameras);
  }
  manager->FreeCamGroupArray(groups);
  return found;
}

}  // namespace

int RunRelay(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error) {
  RelayArgs args;
  if (!ParseRelayArgs(global.args, &args, error)) return kExitUsage;

  RelaySink sink;
  sink.video = std::fopen(args.videoOut.c_str(), "wb");
  if (sink.video == nullptr) {
    *error = args.videoOut + ": cannot write";
    return kExitFailure;
  }
  if (!args.audioOut.empty()) {
    sink.audio = std::fopen(args.audioOut.c_str(), "wb");
    if (sink.audio == nullptr) {
      std::fclose(sink.video);
      *error = args.audioOut + ": cannot write";
      return kExitFailure;
    }
  }

  CLumora::Initialize(nullptr);
  CCameraMngr* manager = CCameraMngr::getInstance();
  _CAM_SERVER_INFO server{};
  int code = kExitOk;
  const int connected = manager->ConnectServer(global.host.c_str(), global.port, global.user.c_str(),
                                               password.c_str(), &server, global.connectType);
  CLumora* player = nullptr;
  const int word = static_cast<int>(args.channel.Word());
  if (connected != 0 && connected != -8) {
    *error =
        "cannot log in to " + global.host + ":" + std::to_string(global.port) + ": " + ConnectText(connected);
    code = kExitFailure;
  } else if (!FindCamera(manager, server.serverId, args.channel.camera)) {
    *error = "the server has no camera " + std::to_string(args.channel.camera);
    code = kExitFailure;
  } else {
    player = CLumora::getInstance(kRelayPlayer);
    player->SetMode(MP_MODE_RELAY);
    if (args.latency >= 0) player->SetLantencyTime(static_cast<int>(args.latency));
    player->SetCallbackFunc(OnPlayerEvent, &sink);
    if (player->Load() != 0 || player->Start() != 0) {
      *error = "the relay player did not start";
      code = kExitFailure;
    } else if (manager->AssignPlayer(kRelayPlayer, word) != 0) {
      *error = "cannot start channel " + std::to_string(args.channel.camera) + ":" +
               std::to_string(args.channel.channel);
      code = kExitFailure;
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
      while (std::chrono::steady_clock::now() < end) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!SleepUnlessStopped(static_cast<int>(std::min<int64_t>(left.count(), 200)))) break;
      }
      manager->AssignPlayer(-1, word);
    }
  }

  LumoraStreamStats stats{};
  if (player != nullptr) {
    player->GetStreamStats(&stats);
    player->Stop();
    player->Unload();
    CLumora::releaseInstance(kRelayPlayer);
  }
  if (connected == 0) manager->DisconnectServer(server.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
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
