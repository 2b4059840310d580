// The commands. Each factory checks a command's arguments before anything touches the network
// and returns the runner that does the work once the session is open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Output.h"
#include "Session.h"

namespace qorcli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// Returns an exit code; on a non-zero code *error holds the one-line reason.
using Runner = std::function<int(Session& session, Printer& printer, std::string* error)>;
using Factory = bool (*)(const std::vector<std::string>& args, Runner* out, std::string* error);

// The factory of a command name, or null for an unknown command.
Factory FindCommand(const std::string& name);

bool MakeInfo(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeGroups(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeCameras(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeChannels(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeStream(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeEvents(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeSend(const std::vector<std::string>& args, Runner* out, std::string* error);
bool MakeAdmin(const std::vector<std::string>& args, Runner* out, std::string* error);

// Set by SIGINT/SIGTERM; long-running commands end early (cleanly) when it is set.
bool StopRequested();
void InstallStopHandlers();
// Sleeps up to ms, returning early when a stop is requested; false when stopped.
bool SleepUnlessStopped(int ms);

}  // namespace qorcli
