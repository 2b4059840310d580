// qorview's command line.
#pragma once

#include <string>
#include <vector>

#include "CliArgs.h"

namespace qorview {

struct ViewerArgs {
  std::string host = "127.0.0.1";
  int port = qorcli::kDefaultPort;
  std::string user = "admin";
  std::string passwordFile;  // empty: QOR_PASSWORD
  int connectType = 1;       // 1 udp, 2 tcp
  int side = 1;              // grid of side x side tiles
  std::vector<qorcli::ChannelRef> cameras;
  int width = 1280;
  int height = 720;
  bool gdi = false;       // draw with GDI instead of the display library
  int latency = -1;       // -1: the player's default
  int seconds = 0;        // 0: until Q or the window closes
  std::string screenshot;  // written when the time is up
  int screenshotEvery = 0;  // seconds; FILE-1.png, FILE-2.png, ... on the way
  bool headless = false;   // no display at all: framebuffers in memory
  bool help = false;
};

bool ParseViewerArgs(const std::vector<std::string>& argv, ViewerArgs* out, std::string* error);
const char* ViewerUsage();

// "shot.png", 2 -> "shot-2.png".
std::string NumberedPath(const std::string& path, int number);

}  // namespace qorview
