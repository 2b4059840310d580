/*
 * Brings up the gateway from its configuration file, logs in, serves one identifier and then
 * sleeps until a stop signal arrives. Serial records from the server link go through OnCameraEvent
 * into the bridge's parser, and bytes the bridge sends leave through the gateway. Once the gateway
 * is set up, a failed login, stream or relay only sets the exit code, so it meets the same
 * teardown as a normal stop.
 */
#include "HeadlessRun.h"

#include <cstdio>
#include <set>

#include "RelayWatch.h"
#include "lumora/MediaDataRecord.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/gateway/Gateway.h"
#include "orbelle/gateway/GatewayConfig.h"
#include "platform/message_box.h"

namespace orbelle {

namespace {

int PrintMessageBox(const char* text, const char*, unsigned) {
  std::fprintf(stderr, "%s\n", text);
  return 1;
}

// Camera events of the server link: serial data goes to the bridge's parser, with the running
// byte count the window's log shows.
struct SerialEvents {
  // Must be set before the link connects, because OnCameraEvent uses it without a null check.
  SerialBridge* bridge = nullptr;
  int total = 0;
  int sinceReport = 0;
};

void OnCameraEvent(MP_ENG_EVENT event, int, void* data, void* user) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  const auto* record = static_cast<const MediaDataRecord*>(data);
  if (record->kind != kDataSerial) return;
  auto* events = static_cast<SerialEvents*>(user);
  events->sinceReport += static_cast<int>(record->length);
  // Records are gathered until more than 1000 bytes are waiting: three of 400 bytes print
  // total_len=1200 len=400 on the third, where len is that last record alone. Until then total
  // lags behind by sinceReport.
  if (events->sinceReport > 1000) {
    events->total += events->sinceReport;
    std::printf("total_len=%d len=%d\n", events->total, static_cast<int>(record->length));
    events->sinceReport = 0;
  }
  events->bridge->Parse(static_cast<const uint8_t*>(record->data), record->length);
}

// The lowest identifier the gateway can serve (it refuses 0).
int DefaultIdentifier(const std::set<int>& known) {
  // upper_bound(0) skips zero and negatives: {0, 4, 9} gives 4, while an empty set gives -1.
  auto it = known.upper_bound(0);
  return it == known.end() ? -1 : *it;
}

}  // namespace

int RunHeadless(const HeadlessOptions& options, const sigset_t& stopSignals) {
  plat::SetMessageBoxHook(&PrintMessageBox);
  const std::string path = options.configPath.empty() ? DefaultGatewayConfigPath() : options.configPath;
  GatewayConfig config;
  std::string message;
  if (LoadGatewayConfig(path, &config, &message) != ConfigResult::kOk) {
    std::fprintf(stderr, "%s", message.c_str());
    return 1;
  }
  std::printf("%s", message.c_str());

  _CAM_SERVER_INFO server{};
  RtspGateway gateway(config, &server);
  if (gateway.Setup() != RtspGateway::SetupResult::kOk) return 1;

  SerialBridgeSettings bridgeSettings = options.bridge;
  bridgeSettings.diagnostics.rawInputMaxBytes = config.parse2MaxBytes;
  SerialBridge bridge(bridgeSettings,
                      [&gateway](const uint8_t* bytes, size_t length) { return gateway.SendSerial(bytes, length); });
  SerialEvents events;
  events.bridge = &bridge;

  RelayWatch relay;
  int code = 0;
  // The link keeps the address of events, so that object has to stay alive until the disconnect
  // below.
  const bool connected = gateway.ConnectOwnLink(&OnCameraEvent, &events) == 0;
  if (!connected) {
    std::fprintf(stderr, "orbelle: cannot log in to %s:%d as %s\n", config.qorIp.c_str(), config.qorPort,
                 config.qorUser.c_str());
    code = 1;
  } else {
    // An identifier from the command line is used without a look at the known list; 0 or less
    // takes the default.
    const int identifier = options.serve > 0 ? options.serve : DefaultIdentifier(gateway.BuildKnownIdentifiers());
    const RtspGateway::StartResult started =
        identifier > 0 ? gateway.StartStream(identifier) : RtspGateway::StartResult::kUnknown;
    if (started != RtspGateway::StartResult::kOk) {
      std::fprintf(stderr, "orbelle: cannot serve identifier %d: %s\n", identifier, RtspGateway::Describe(started));
      code = 1;
    } else if (options.relay > 0 && relay.Start(options.relay) != 0) {
      std::fprintf(stderr, "orbelle: cannot relay identifier %d\n", options.relay);
      code = 1;
    } else {
      bridge.Start();
      std::printf("RTSP URL: rtsp://127.0.0.1:%d/%d\n", gateway.RtspPort(), identifier);
      int signal = 0;
      // Works only while these signals stay blocked in every thread; otherwise the default action
      // would end the process before the teardown.
      sigwait(&stopSignals, &signal);
      std::printf("orbelle: stopping on signal %d\n", signal);
    }
  }
  // Stop does nothing for a relay that never got a player. It goes first because it still needs
  // its player and the camera manager, which is released further down.
  relay.Stop();
  bridge.Stop();
  gateway.Shutdown();
  if (connected) CCameraMngr::getInstance()->DisconnectServer(server.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
  return code;
}

}  // namespace orbelle
