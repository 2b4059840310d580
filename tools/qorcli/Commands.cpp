/*
 * Maps command names to their factories and turns SIGINT and SIGTERM into a flag that waiting code
 * polls. After InstallStopHandlers has run, either signal only sets the flag, so a runner leaves
 * its wait and goes through its own cleanup.
 */
#include "Commands.h"

#include <csignal>
#include <cstring>
#include <ctime>

namespace qorcli {

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
  gStop = 1;
}

struct NamedFactory {
  const char* name;
  Factory factory;
};

const NamedFactory kCommands[] = {
    {"info", MakeInfo},     {"groups", MakeGroups}, {"cameras", MakeCameras}, {"channels", MakeChannels},
    {"stream", MakeStream}, {"events", MakeEvents}, {"send", MakeSend},       {"admin", MakeAdmin},
};

}  // namespace

Factory FindCommand(const std::string& name) {
  for (const auto& c : kCommands) {
    if (name == c.name) return c.factory;
  }
  return nullptr;
}

bool StopRequested() {
  return gStop != 0;
}

void InstallStopHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Sleeps in slices of at most 50 ms and checks the flag between them: 120 ms becomes 50, 50 and
// 20. Zero or less only reports the flag.
bool SleepUnlessStopped(int ms) {
  while (ms > 0 && !StopRequested()) {
    const int step = ms < 50 ? ms : 50;
    struct timespec ts = {0, static_cast<long>(step) * 1000000L};
    nanosleep(&ts, nullptr);
    ms -= step;
  }
  return !StopRequested();
}

}  // namespace qorcli
