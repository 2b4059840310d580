/*
 * Parses the arguments of the engine-based commands and plays one channel through the engine from
 * log-in to teardown. ParseEngineArgs works on the words alone, and PlayThroughEngine takes its
 * result. The stream's content reaches the command through the callback in EnginePlay while
 * PlayThroughEngine waits; its return value tells only whether playing worked. Failures after
 * initialization set a code and fall through to one shared teardown instead of returning early.
 */
#include "EnginePlay.h"

#include <algorithm>
#include <chrono>

#include "Commands.h"
#include "lumora/CameraDirectory.h"
#include "lumora/CameraMngr.h"

namespace qorcli {

namespace {

constexpr int kEnginePlayer = 0;

// Reads the server's directory (the server link learns where each camera is) and looks for camera.
bool FindCamera(CCameraMngr* manager, int serverId, int camera) {
  // A match does not end the walk. The "found ||" keeps an earlier match from being overwritten by
  // later cameras.
  bool found = false;
  ForEachListedCamera(manager, serverId, [&](const _CAM_INFO& c) { found = found || c.cameraId == camera; });
  return found;
}

// Measures against a fixed deadline on the steady clock, so neither clock changes nor oversleeping
// in single slices add up. A stop request ends the wait without an error.
void WaitSeconds(int64_t seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!SleepUnlessStopped(static_cast<int>(std::min<int64_t>(left.count(), 200)))) break;
  }
}

}  // namespace

const char* ManagerConnectText(int rc) {
  switch (rc) {
    case -4:
      return "the server refused the user or password";
    case -7:
      return "the server cannot be reached";
    default:
      return "the connection failed";
  }
}

// Options and the channel may come in any order, and a repeated option replaces the earlier value.
// The channel is parsed last, so option errors are reported first.
bool ParseEngineArgs(const std::vector<std::string>& args, const std::string& command,
                     const std::vector<std::string>& fileOptions, EngineArgs* out, std::string* error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index, so the value is not looked at again as an option or channel.
    // It is taken as it stands, even if it starts with "-".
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
    } else if (std::find(fileOptions.begin(), fileOptions.end(), a) != fileOptions.end()) {
      if (!value(&out->files[a])) return false;
    } else if (!a.empty() && a[0] == '-') {
      *error = command + " does not take " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) {
    *error = command + " needs one channel (CAMERA, CAMERA:CHANNEL or 0xWORD)";
    return false;
  }
  return ParseChannel(positional[0], &out->channel, error);
}

int PlayThroughEngine(const GlobalOptions& global, const std::string& password, const EngineArgs& args,
                      const EnginePlay& play, LumoraStreamStats* stats, std::string* error) {
  CLumora::Initialize(nullptr);
  CCameraMngr* manager = CCameraMngr::getInstance();
  _CAM_SERVER_INFO server{};
  int code = kExitOk;
  const int connected = manager->ConnectServer(global.host.c_str(), global.port, global.user.c_str(),
                                               password.c_str(), &server, global.connectType);
  CLumora* player = nullptr;
  const int word = static_cast<int>(args.channel.Word());
  // -8 continues like 0, but the teardown calls DisconnectServer only after 0.
  if (connected != 0 && connected != -8) {
    *error =
        "cannot log in to " + global.host + ":" + std::to_string(global.port) + ": " + ManagerConnectText(connected);
    code = kExitFailure;
  } else if (!FindCamera(manager, server.serverId, args.channel.camera)) {
    *error = "the server has no camera " + std::to_string(args.channel.camera);
    code = kExitFailure;
  } else {
    player = CLumora::getInstance(kEnginePlayer);
    // Mode, latency and callback are set before Load and Start, so the player has them from its
    // first data on. A latency of -1 skips the call and leaves the default.
    player->SetMode(static_cast<MP_ENG_MODE>(play.mode));
    if (args.latency >= 0) player->SetLantencyTime(static_cast<int>(args.latency));
    player->SetCallbackFunc(play.callback, play.user);
    if (player->Load() != 0 || player->Start() != 0) {
      *error = "the player did not start";
      code = kExitFailure;
    } else if (manager->AssignPlayer(kEnginePlayer, word) != 0) {
      *error = "cannot start channel " + std::to_string(args.channel.camera) + ":" +
               std::to_string(args.channel.channel);
      code = kExitFailure;
    } else {
      WaitSeconds(args.seconds);
      // Takes the channel away from the player while it is still running; the teardown stops the
      // player afterwards.
      manager->AssignPlayer(-1, word);
    }
  }

  // The player is null when the log-in or the camera lookup failed. *stats is then left untouched,
  // so callers should pass it zeroed. The statistics are read before Stop and Unload, while the
  // player still exists in its played state.
  if (player != nullptr) {
    player->GetStreamStats(stats);
    player->Stop();
    player->Unload();
    CLumora::releaseInstance(kEnginePlayer);
  }
  // Undoes the setup from the inside out: the player is gone by now, then the server connection,
  // the manager and last the library.
  if (connected == 0) manager->DisconnectServer(server.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
  return code;
}

}  // namespace qorcli
