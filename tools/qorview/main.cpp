// qorview: watches live cameras of a Qor server in a grid of tiles.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "EnginePlay.h"
#include "Viewer.h"
#include "ViewerArgs.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "platform/window.h"

// Returns 2 for a bad command line or password source, 1 when the display, login or window fails,
// and otherwise what Run returns.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qorview::ViewerArgs opts;
  std::string error;
  if (!qorview::ParseViewerArgs(args, &opts, &error)) {
    std::fprintf(stderr, "qorview: %s\n", error.c_str());
    return 2;
  }
  // Answered before the password is loaded, so help needs neither a password nor a display.
  if (opts.help) {
    std::fputs(qorview::ViewerUsage(), stdout);
    return 0;
  }
  std::string password;
  if (!qorcli::LoadPassword(opts.passwordFile, std::getenv("QOR_PASSWORD"), &password, &error)) {
    std::fprintf(stderr, "qorview: %s\n", error.c_str());
    return 2;
  }

  const auto backend = opts.headless ? plat::win::Backend::kHeadless : plat::win::Backend::kSdl;
  if (!plat::win::Init(backend)) {
    std::fprintf(stderr, "qorview: no display could be opened (set DISPLAY, run under xvfb-run, or use --headless)\n");
    return 1;
  }

  CLumora::Initialize(nullptr);
  CCameraMngr* manager = CCameraMngr::getInstance();
  _CAM_SERVER_INFO server{};
  const int connected = manager->ConnectServer(opts.host.c_str(), opts.port, opts.user.c_str(), password.c_str(),
                                               &server, opts.connectType);
  int code = 0;
  // A result of -8 does not stop the run: the viewer opens with the serverId that was filled in.
  // Only a result of 0 is paired with DisconnectServer below.
  if (connected != 0 && connected != -8) {
    std::fprintf(stderr, "qorview: cannot log in to %s:%d: %s\n", opts.host.c_str(), opts.port, qorcli::ManagerConnectText(connected));
    code = 1;
  } else {
    // Lives in this block so that its players and window are gone before the server, engine and
    // window layer are shut down below.
    qorview::Viewer viewer(opts);
    if (!viewer.Open(&error)) {
      std::fprintf(stderr, "qorview: %s\n", error.c_str());
      code = 1;
    } else {
      code = viewer.Run(manager, server.serverId);
      // Printed even when Run reports a failed screenshot.
      viewer.PrintSummary();
    }
  }
  if (connected == 0) manager->DisconnectServer(server.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
  plat::win::Shutdown();
  return code;
}
