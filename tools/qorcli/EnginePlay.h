// What relay and decode share: their arguments, and one channel played through the playback engine
// (log-in through the camera manager, one player in a given mode, the channel assigned for a
// number of seconds, then everything taken down again in order).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "lumora/Lumora.h"

namespace qorcli {

struct EngineArgs {
  ChannelRef channel;
  int64_t seconds = 10;
  int64_t latency = -1;                      // -1: the player's default
  std::map<std::string, std::string> files;  // output option -> path
};

// CHANNEL [--seconds N] [--latency MS] and the given output options (each taking a FILE); command
// names the command in the error messages.
bool ParseEngineArgs(const std::vector<std::string>& args, const std::string& command,
                     const std::vector<std::string>& fileOptions, EngineArgs* out, std::string* error);

struct EnginePlay {
  int mode = MP_MODE_LIVE;
  MP_ENG_CALLBACK callback = nullptr;
  void* user = nullptr;
};

// Why the camera manager's ConnectServer failed, for a person.
const char* ManagerConnectText(int rc);

// Plays the channel for args.seconds (or until a stop is asked for). Returns an exit code; *stats
// holds the player's stream statistics when it played.
int PlayThroughEngine(const GlobalOptions& global, const std::string& password, const EngineArgs& args,
                      const EnginePlay& play, LumoraStreamStats* stats, std::string* error);

}  // namespace qorcli
