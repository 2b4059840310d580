// The windowed client from start to exit: one instance, login, the main window.
#pragma once

#include <csignal>
#include <string>

namespace orbelle {

struct WindowedOptions {
  std::string serverHost = "127.0.0.1";  // the login server
  int serverPort = 8310;
  std::string configPath;  // empty: rtspgw.xml beside the program
};

// The process exit code. stopSignals are blocked in every thread; one of them quits the window.
int RunWindowed(int argc, char** argv, const WindowedOptions& options, const sigset_t& stopSignals);

}  // namespace orbelle
