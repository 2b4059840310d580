/*
 * Turns the command line into a HeadlessOptions and supplies the usage text. The parser walks the
 * arguments once, and small local helpers fetch an option's value and check it as a number, port
 * or identifier. The first bad argument ends the parse with a message in error, while options
 * stored before it stay set.
 */
#include "HeadlessOptions.h"

#include <charconv>
#include <cstring>

namespace orbelle {

namespace {

// from_chars skips no blanks and takes no plus sign, and the end check demands that the whole text
// be used. So "80" passes, while "", " 80" and "80x" fail, as does a number too large for long. On
// failure out is left alone.
bool ParseNumber(const std::string& text, long low, long high, long* out) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParsePort(const std::string& text, uint16_t* port) {
  long value = 0;
  if (!ParseNumber(text, 0, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// The defaults quoted here are plain text, so a changed default must be changed here as well.
const char* HeadlessUsage() {
  return "usage: orbelle [--server HOST:PORT] [--config FILE]\n"
         "Without --headless: the window. It logs in to the Qor server at HOST:PORT (default\n"
         "127.0.0.1:8310) and serves the identifier ticked in its list.\n"
         "       orbelle --headless [--serve IDENTIFIER] [--config FILE] [--relay IDENTIFIER]\n"
         "               [--bridge-udp-port N] [--bridge-tcp-port N] [--bridge-destination ADDR:PORT]\n"
         "Logs in to the Qor server named in rtspgw.xml (beside the program unless --config), serves\n"
         "the identifier's live stream over RTSP (default: the lowest one the server lists), runs the serial\n"
         "bridge (UDP 14551 in, UDP 255.255.255.255:14550 out, TCP 5760) and prints the RTSP URL.\n"
         "--relay also plays another identifier on a relay player of its own and, when stopping, prints\n"
         "how many video frames it released and the largest step between their times.\n"
         "Stops on SIGINT or SIGTERM.\n";
}

bool ParseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advancing the loop's own i keeps the value from being read as the next option. Whatever
    // follows is taken, even if it starts with dashes.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    auto identifier = [&](int* id) {
      std::string text;
      long parsed = 0;
      if (!value(&text)) return false;
      // The upper bound is the largest 32-bit int, so the cast below loses nothing; 0 and negative
      // numbers are refused.
      if (!ParseNumber(text, 1, 0x7FFFFFFF, &parsed)) {
        *error = arg + " needs a positive identifier";
        return false;
      }
      *id = static_cast<int>(parsed);
      return true;
    };
    std::string v;
    if (arg == "--headless") {
      options->headless = true;
    } else if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--serve") {
      if (!identifier(&options->serve)) return false;
    } else if (arg == "--relay") {
      if (!identifier(&options->relay)) return false;
    } else if (arg == "--config") {
      if (!value(&options->configPath)) return false;
    } else if (arg == "--server") {
      if (!value(&v)) return false;
      // Splitting at the last colon leaves earlier ones in the host: "::1:8310" gives "::1" and
      // 8310.
      const size_t colon = v.rfind(':');
      uint16_t port = 0;
      if (colon == std::string::npos || colon == 0 || !ParsePort(v.substr(colon + 1), &port) || port == 0) {
        *error = "--server must be HOST:PORT";
        return false;
      }
      options->serverHost = v.substr(0, colon);
      options->serverPort = port;
    } else if (arg == "--bridge-udp-port") {
      if (!value(&v)) return false;
      if (!ParsePort(v, &options->bridge.udpListenPort)) {
        *error = "--bridge-udp-port must be 0..65535";
        return false;
      }
    } else if (arg == "--bridge-tcp-port") {
      if (!value(&v)) return false;
      if (!ParsePort(v, &options->bridge.tcpPort)) {
        *error = "--bridge-tcp-port must be 0..65535";
        return false;
      }
    } else if (arg == "--bridge-destination") {
      if (!value(&v)) return false;
      const size_t colon = v.rfind(':');
      // The port is written straight into the options, and 0 is accepted here, unlike for
      // --server. The address is only checked for not being empty.
      if (colon == std::string::npos || colon == 0 ||
          !ParsePort(v.substr(colon + 1), &options->bridge.udpDestinationPort)) {
        *error = "--bridge-destination must be ADDRESS:PORT";
        return false;
      }
      options->bridge.udpDestinationAddress = v.substr(0, colon);
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  // A repeated option overwrites its earlier value, and combinations of options are not checked.
  return true;
}

}  // namespace orbelle
