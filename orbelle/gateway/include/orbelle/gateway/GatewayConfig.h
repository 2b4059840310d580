// The gateway's configuration file, "rtspgw.xml": the first element's attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbelle {

struct GatewayConfig {
  uint16_t rtspPort = 0;
  uint16_t rtpPort = 0;
  int videoPayload = 97;  // 97 H.264, 96 H.265
  int audioPayload = 0;   // 8 A-law, 98 AAC, 99 AMR, 0 none
  int aacHz = 8000;
  std::string qorIp;
  uint16_t qorPort = 0;
  std::string qorUser;
  std::string qorPassword;  // never printed or logged
  // Optional limits ("rtsp:max-connections", "rtsp:backlog-kb", "serial:parse2-max-kb").
  size_t maxConnections = 256;
  size_t backlogBytes = size_t{1024} * 1024;  // interleaved data queued per RTSP connection
  size_t parse2MaxBytes = size_t{16} * 1024 * 1024;  // "parse2.bin" rotates at this size
};

enum class ConfigResult { kOk, kUnreadable, kInvalidFormat, kInvalidValue };

// Reads and checks the file. On failure *message is the exact diagnostic for standard error
// ("Can't load/parse %s\n", "%s: invalid format\n", "%s is invalid.\n"); the caller ends the
// process with code 1. On success *message is "video=%d audio=%d aac_sample_rate=%d\n".
ConfigResult LoadGatewayConfig(const std::string& path, GatewayConfig* config, std::string* message);

// The same from text already in memory (path only names it in messages).
ConfigResult ParseGatewayConfig(const std::string& xml, const std::string& path, GatewayConfig* config,
                                std::string* message);

// "rtspgw.xml" in the executable's folder.
std::string DefaultGatewayConfigPath();

}  // namespace orbelle
