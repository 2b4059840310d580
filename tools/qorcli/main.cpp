// qorcli: a command-line client of the Qor server over the server link library.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "Commands.h"
#include "Output.h"
#include "Session.h"

using namespace qorcli;

namespace {

int Fail(int code, const std::string& reason) {
  std::fprintf(stderr, "qorcli: %s\n", reason.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  GlobalOptions opts;
  std::string error;
  if (!ParseGlobalOptions(args, &opts, &error)) return Fail(kExitUsage, error);
  if (opts.help) {
    std::fputs(UsageText(), stdout);
    return kExitOk;
  }
  if (opts.command == "dump") {
    Printer printer(opts.json, stdout);
    const int code = RunDump(opts.args, printer, &error);
    // Whole records before a bad one are still shown.
    if (code != kExitUsage) printer.Finish();
    if (code != kExitOk) return Fail(code, error);
    return kExitOk;
  }
  // relay, decode and listen log in through the playback engine (camera manager and a player),
  // the other commands through a link session.
  const bool relay = opts.command == "relay";
  const bool decode = opts.command == "decode";
  const bool listen = opts.command == "listen";
  Runner runner;
  if (!relay && !decode && !listen) {
    const Factory factory = FindCommand(opts.command);
    if (factory == nullptr) return Fail(kExitUsage, "unknown command \"" + opts.command + "\" (try --help)");
    if (!factory(opts.args, &runner, &error)) return Fail(kExitUsage, error);
  }
  std::string password;
  if (!LoadPassword(opts.passwordFile, std::getenv("QOR_PASSWORD"), &password, &error)) {
    return Fail(kExitUsage, error);
  }

  std::signal(SIGPIPE, SIG_IGN);
  InstallStopHandlers();
  Printer printer(opts.json, stdout);
  int code = kExitOk;
  if (relay) {
    code = RunRelay(opts, password, printer, &error);
  } else if (decode) {
    code = RunDecode(opts, password, printer, &error);
  } else if (listen) {
    code = RunListen(opts, password, printer, &error);
  } else {
    Session session;
    if (!session.Open(opts.host, opts.port, opts.user, password, opts.connectType, &error)) {
      code = kExitFailure;
    } else {
      code = runner(session, printer, &error);
    }
    session.Close();
  }
  password.assign(password.size(), '\0');
  // A failed command prints its JSON only when it has records to show (stream statistics).
  if (code == kExitOk || printer.HasRecords()) printer.Finish();
  if (code != kExitOk) return Fail(code, error);
  return kExitOk;
}
