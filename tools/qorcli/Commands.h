// The commands. Each factory checks a command's arguments before anything touches the network
// and returns the runner that does the work once the session is open.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "Output.h"
#include "PacketInfo.h"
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

// relay CHANNEL ...: logs in through the playback engine's camera manager (not the session) and
// writes what a relay-mode player releases. Returns an exit code.
int RunRelay(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error);
// decode CHANNEL ...: the same log-in; a player that decodes without output writes its pictures.
int RunDecode(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error);

// listen CHANNEL ...: the same log-in; a player with output plays the channel's sound into a WAV file.
int RunListen(const GlobalOptions& global, const std::string& password, Printer& printer, std::string* error);

// dump FILE works on a local file and needs no session, so main runs it before logging in.
// Returns an exit code; on a non-zero code *error holds the one-line reason.
int RunDump(const std::vector<std::string>& args, Printer& printer, std::string* error);
// Prints the records of an open packet file until its end or its first bad record (whose offset the
// error names); what came before a bad record is printed.
int DumpPackets(std::FILE* in, const std::string& name, Printer& printer, std::string* error);
// One dump record; JSON leaves out the date keys of packets that carry no date.
Record PacketRecord(const PacketInfo& info, bool json);

// Set by SIGINT/SIGTERM; long-running commands end early (cleanly) when it is set.
bool StopRequested();
void InstallStopHandlers();
// Sleeps up to ms, returning early when a stop is requested; false when stopped.
bool SleepUnlessStopped(int ms);

}  // namespace qorcli
