// The client program's command line.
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
  SerialBridgeSettings bridge = SerialBridgeSettings::Defaults();
};

// False with *error set on a bad command line.
bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);

const char* HeadlessUsage();

}  // namespace orbelle
