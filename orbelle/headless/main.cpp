// orbelle: the client program. With --headless it logs in with the gateway's own server link, serves
// one identifier over RTSP and runs the serial bridge until SIGINT or SIGTERM; otherwise it opens
// the login dialog and the main window.
#include <csignal>
#include <cstdio>
#include <string>

#include "HeadlessOptions.h"
#include "HeadlessRun.h"
#include "orbelle/ui/WindowedRun.h"

int main(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  orbelle::HeadlessOptions options;
  std::string error;
  if (!orbelle::ParseHeadlessOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "orbelle: %s\n%s", error.c_str(), orbelle::HeadlessUsage());
    return 2;
  }
  if (options.help) {
    std::printf("%s", orbelle::HeadlessUsage());
    return 0;
  }
  if (!options.headless) {
    orbelle::WindowedOptions windowed;
    windowed.serverHost = options.serverHost;
    windowed.serverPort = options.serverPort;
    windowed.configPath = options.configPath;
    return orbelle::RunWindowed(argc, argv, windowed, stopSignals);
  }
  return orbelle::RunHeadless(options, stopSignals);
}
