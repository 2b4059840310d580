// qor-server: the simulator as a standalone program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorserver/Simulator.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

void Usage() {
  std::fprintf(stderr,
               "usage: qor-server [--config FILE] [--demo] [--bind ADDR] [--control-port N] [--info-port N]\n"
               "                  [--admin-port N] [--keepalive-timeout-ms N]\n"
               "  Without --config the embedded demo configuration is used. Port 0 picks free ports.\n"
               "  --admin-port opens the loopback script port (commands: help).\n");
}

bool ParsePort(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qorsim::SimConfig config = qorsim::DemoConfig();
  int controlPort = -1, infoPort = -1, adminPort = -1, keepAliveMs = -1;
  std::string bind;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needPort = [&](int* out) {
      if (value == nullptr || !ParsePort(value, out)) {
        std::fprintf(stderr, "qor-server: %s needs a port number 0..65535\n", arg.c_str());
        std::exit(2);
      }
      ++i;
    };
    if (arg == "--config" && value != nullptr) {
      std::string error;
      if (!qorsim::LoadConfigFile(value, &config, &error)) {
        std::fprintf(stderr, "qor-server: %s\n", error.c_str());
        return 2;
      }
      ++i;
    } else if (arg == "--demo") {
      config = qorsim::DemoConfig();
    } else if (arg == "--bind" && value != nullptr) {
      bind = value;
      ++i;
    } else if (arg == "--control-port") {
      needPort(&controlPort);
    } else if (arg == "--info-port") {
      needPort(&infoPort);
    } else if (arg == "--admin-port") {
      needPort(&adminPort);
    } else if (arg == "--keepalive-timeout-ms" && value != nullptr) {
      keepAliveMs = std::atoi(value);
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  if (controlPort >= 0) config.controlPort = static_cast<uint16_t>(controlPort);
  if (infoPort >= 0) config.infoPort = static_cast<uint16_t>(infoPort);
  if (!bind.empty()) config.bindAddress = bind;
  if (keepAliveMs > 0) config.keepAliveTimeoutMs = keepAliveMs;

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  qorsim::Simulator sim(config);
  std::string error;
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "qor-server: %s\n", error.c_str());
    return 1;
  }
  qorsim::ControlPort admin(&sim);
  if (adminPort >= 0 && !admin.Start("127.0.0.1", static_cast<uint16_t>(adminPort), &error)) {
    std::fprintf(stderr, "qor-server: admin port: %s\n", error.c_str());
    return 1;
  }
  std::printf("qor-server \"%s\" on %s: control %u info %u dir %u medialink %u udp %u",
              config.serverName.c_str(), config.bindAddress.c_str(), sim.ControlPort(), sim.InfoPort(),
              sim.DirPort(), sim.MediaLinkPort(), sim.UdpMediaPort());
  if (adminPort >= 0) std::printf(" admin %u", admin.Port());
  std::printf("\n");
  std::fflush(stdout);
  while (!gStop) {
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  admin.Stop();
  sim.Stop();
  return 0;
}
