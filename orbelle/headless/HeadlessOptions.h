// The client program's command line (the window and the headless run).
#pragma once

#include <cstdint>
#include <string>

#include "orbelle/bridge/SerialBridge.h"

namespace orbelle {

struct HeadlessOptions {
  bool headless = false;
  bool help = false;
  int serve = -1;           // -1: the lowest identifier the server lists
  int relay = -1;           // -1: none; else also played on a relay player and reported at the end
  std::string configPath;   // empty: rtspgw.xml beside the program
  std::string serverHost = "127.0.0.1";  // the window's login server
  int serverPort = 8310;
  SerialBridgeSettings bridge = SerialBridgeSettings::Defaults();
};

// False with *error set on a bad command line.
bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);

const char* HeadlessUsage();

}  // namespace orbelle
