// Command-line parsing for qorcli: global options, the command and its own options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorcli {

inline constexpr int kDefaultPort = 8310;
inline constexpr int kMaxUserName = 32;  // the server link refuses longer names
inline constexpr int kMaxPassword = 32;

struct GlobalOptions {
  std::string host = "127.0.0.1";
  int port = kDefaultPort;
  std::string user = "admin";
  int connectType = 1;  // 1 udp, 2 tcp
  bool json = false;
  std::string passwordFile;  // empty: take QOR_PASSWORD
  bool help = false;
  std::string command;
  std::vector<std::string> args;  // everything after the command
};

// Parses argv. On failure returns false and sets *error to a one-line reason.
bool ParseGlobalOptions(const std::vector<std::string>& argv, GlobalOptions* out, std::string* error);

// "HOST", "HOST:PORT". Port 1..65535.
bool ParseServer(const std::string& text, std::string* host, int* port, std::string* error);

// Decimal integer within [min, max], nothing else in the text.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t* out);

// A channel: "CAMERA" (channel 0), "CAMERA:CH", or a channel word "0xHHHHHH".
struct ChannelRef {
  int camera = 0;   // 1..65535
  int channel = 0;  // 0..255
  uint32_t Word() const { return (static_cast<uint32_t>(channel) << 16) | static_cast<uint32_t>(camera); }
};
bool ParseChannel(const std::string& text, ChannelRef* out, std::string* error);

// The password: the first line of the file, or QOR_PASSWORD. envValue is null when the
// variable is not set.
bool LoadPassword(const std::string& passwordFile, const char* envValue, std::string* password,
                  std::string* error);

// Options that follow a command: "--seconds N", "--out FILE". Unknown options are errors;
// positional words are returned in order.
struct CommandOptions {
  std::optional<int64_t> seconds;
  std::optional<std::string> out;
  std::vector<std::string> positional;
};
bool ParseCommandOptions(const std::vector<std::string>& args, bool allowSeconds, bool allowOut,
                         CommandOptions* out, std::string* error);

const char* UsageText();

}  // namespace qorcli
