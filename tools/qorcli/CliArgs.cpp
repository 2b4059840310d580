/*
 * Turns command-line words into checked values and holds the help text. ParseGlobalOptions reads
 * the options in front of the command and passes the words behind it on untouched;
 * ParseCommandOptions then sorts those into options and positional arguments. The smaller parsers
 * handle one value each: a number, a server, a channel or the password. All report failure by
 * returning false and write their result only once everything has been checked, so a caller's old
 * values survive a bad input. Apart from ParseInt they also put a message in *error.
 */
#include "CliArgs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace qorcli {

namespace {

// With a start position of 0, rfind can match only at the beginning and does not search the rest
// of the string.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// "--name VALUE" or "--name=VALUE". Returns true when arg is this option; sets *value or *error.
bool TakeValue(const std::vector<std::string>& argv, size_t* i, const char* name, std::string* value,
               std::string* error, bool* failed) {
  // On the two-word form *i is moved on to the value, so the caller's loop steps over both words.
  // In that form the next word is taken whatever it looks like: "--user --json" gives the user
  // "--json".
  const std::string& arg = argv[*i];
  const std::string eq = std::string(name) + "=";
  if (arg == name) {
    if (*i + 1 >= argv.size()) {
      *error = std::string(name) + " needs a value";
      *failed = true;
      // True although it failed, because the option was recognised and the caller must not go on
      // to try other names. Callers therefore have to look at *failed before using the value.
      return true;
    }
    *value = argv[++*i];
    return true;
  }
  // The equals sign is part of the prefix, so "--username=x" is not taken for --user. "--user="
  // yields an empty value and no failure; refusing that is left to the caller.
  if (StartsWith(arg, eq.c_str())) {
    *value = arg.substr(eq.size());
    return true;
  }
  return false;
}

}  // namespace

// Accepts decimal digits with an optional leading minus and nothing else, so "+5", " 5" and "5s"
// are refused while "007" gives 7. Both limits are inclusive. There is no message, as only the
// caller knows what the number was for.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// "cam:9000" gives host "cam" and port 9000; "cam" alone gets kDefaultPort. The host name is not
// looked up or checked further.
bool ParseServer(const std::string& text, std::string* host, int* port, std::string* error) {
  if (text.empty()) {
    *error = "--server needs HOST or HOST:PORT";
    return false;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = text;
    *port = kDefaultPort;
    return true;
  }
  // The first and last colon differ, so there are at least two. This keeps a bare IPv6 address
  // from being split at its last group and taken for a host and port.
  if (text.find(':') != colon) {
    *error = "bad server address \"" + text + "\" (IPv4 address or host name, then :PORT)";
    return false;
  }
  int64_t p = 0;
  // A colon at position 0 means the host is missing. An empty port, as in "cam:", is refused by
  // ParseInt.
  if (colon == 0 || !ParseInt(text.substr(colon + 1), 1, 65535, &p)) {
    *error = "bad server address \"" + text + "\" (expected HOST:PORT with port 1..65535)";
    return false;
  }
  *host = text.substr(0, colon);
  *port = static_cast<int>(p);
  return true;
}

// Reads both notations into the same pair: "7:2" and "0x020007" both mean camera 7, channel 2. A
// camera alone gets channel 0.
bool ParseChannel(const std::string& text, ChannelRef* out, std::string* error) {
  ChannelRef ref;
  if (StartsWith(text, "0x") || StartsWith(text, "0X")) {
    const std::string hex = text.substr(2);
    // Checked by hand because strtoul would stop at the first bad character and accept what came
    // before it. Six digits are 24 bits, exactly the 16 for the camera and 8 for the channel, so
    // no bits are lost below.
    if (hex.empty() || hex.size() > 6 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      *error = "bad channel word \"" + text + "\" (0x followed by at most 6 hex digits)";
      return false;
    }
    const unsigned long word = std::strtoul(hex.c_str(), nullptr, 16);
    ref.camera = static_cast<int>(word & 0xFFFF);
    ref.channel = static_cast<int>((word >> 16) & 0xFF);
  } else {
    const size_t colon = text.find(':');
    int64_t camera = 0, channel = 0;
    // Without a colon, substr up to npos is the whole text and the channel part is not parsed,
    // which leaves channel at 0.
    if (!ParseInt(text.substr(0, colon), 1, 65535, &camera) ||
        (colon != std::string::npos && !ParseInt(text.substr(colon + 1), 0, 255, &channel))) {
      *error =
          "bad channel \"" + text + "\" (CAMERA, CAMERA:CHANNEL or 0xWORD; camera 1..65535, channel 0..255)";
      return false;
    }
    ref.camera = static_cast<int>(camera);
    ref.channel = static_cast<int>(channel);
  }
  // Only the hex form can get here with 0, as in "0x030000"; the decimal form already demands at
  // least 1.
  if (ref.camera == 0) {
    *error = "bad channel \"" + text + "\": camera id 0 names no camera";
    return false;
  }
  *out = ref;
  return true;
}

// A named file wins over the environment value, and if it cannot be opened that is an error, with
// no fallback to the environment.
bool LoadPassword(const std::string& passwordFile, const char* envValue, std::string* password,
                  std::string* error) {
  std::string value;
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
      *error = "cannot read password file " + passwordFile;
      return false;
    }
    // Only the first line counts, without its newline. An empty file gives an empty password,
    // which is accepted here.
    std::getline(in, value);
    // The file is opened in binary mode, so a line saved with CR LF keeps its carriage return,
    // which would otherwise become part of the password.
    if (!value.empty() && value.back() == '\r') value.pop_back();
  } else if (envValue != nullptr) {
    value = envValue;
  } else {
    *error = "no password: set QOR_PASSWORD or use --password-file FILE";
    return false;
  }
  // The limit counts bytes, so non-ASCII characters may use up more than one each. The number in
  // the message is plain text and has to follow kMaxPassword.
  if (value.size() > static_cast<size_t>(kMaxPassword)) {
    *error = "password longer than 32 characters";
    return false;
  }
  *password = value;
  return true;
}

// Reads options up to the first word that is empty or has no leading dash; that word is the
// command. In "--json groups --json" the second --json goes into args for the command's own
// parser. When an option is repeated, the last one wins.
bool ParseGlobalOptions(const std::vector<std::string>& argv, GlobalOptions* out, std::string* error) {
  GlobalOptions opts;
  size_t i = 0;
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg.empty() || arg[0] != '-') break;
    std::string value;
    bool failed = false;
    // Tested ahead of the other options so that it gets its own explanation. "--password-file"
    // does not match, as only the exact word or one with an equals sign does.
    if (arg == "--password" || StartsWith(arg, "--password=")) {
      // Never echo the value: it may be the password itself.
      *error =
          "--password is not accepted (command lines are visible to other users); "
          "set QOR_PASSWORD or use --password-file FILE";
      return false;
    } else if (arg == "--json") {
      opts.json = true;
    } else if (arg == "--help" || arg == "-h") {
      opts.help = true;
    } else if (TakeValue(argv, &i, "--server", &value, error, &failed)) {
      // When the value is missing, ParseServer is not called, so the message from TakeValue is
      // kept. Writing into opts is harmless on failure because it is copied out only at the end.
      if (failed || !ParseServer(value, &opts.host, &opts.port, error)) return false;
    } else if (TakeValue(argv, &i, "--user", &value, error, &failed)) {
      if (failed) return false;
      if (value.empty() || value.size() > static_cast<size_t>(kMaxUserName)) {
        *error = "--user needs a name of 1 to 32 characters";
        return false;
      }
      opts.user = value;
    } else if (TakeValue(argv, &i, "--transport", &value, error, &failed)) {
      if (failed) return false;
      if (value == "udp") {
        opts.connectType = 1;
      } else if (value == "tcp") {
        opts.connectType = 2;
      } else {
        *error = "--transport must be udp or tcp, not \"" + value + "\"";
        return false;
      }
    } else if (TakeValue(argv, &i, "--password-file", &value, error, &failed)) {
      if (failed) return false;
      if (value.empty()) {
        *error = "--password-file needs a file name";
        return false;
      }
      opts.passwordFile = value;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  // The loop stopped early, so argv[i] is the command and all words after it are copied unread. If
  // it ran to the end there was no command, which is allowed only together with --help.
  if (i < argv.size()) {
    opts.command = argv[i];
    opts.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
  } else if (!opts.help) {
    *error = "no command given (try --help)";
    return false;
  }
  *out = opts;
  return true;
}

// The two flags say which options the command has; one that is not allowed is reported as unknown.
// For example "7:2 --seconds 10" gives the positional "7:2" and seconds 10. Options and positional
// arguments may be mixed freely.
bool ParseCommandOptions(const std::vector<std::string>& args, bool allowSeconds, bool allowOut,
                         CommandOptions* out, std::string* error) {
  CommandOptions opts;
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only words beginning with two dashes count as options, so "-" and negative numbers such as
    // "-5" pass as ordinary arguments.
    if (onlyPositional || arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
      opts.positional.push_back(arg);
      continue;
    }
    // A bare "--" is dropped and ends option parsing, which lets later words start with two dashes
    // and still be positional.
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    bool failed = false;
    // The flag is tested first, so for a command without this option TakeValue does not run and
    // cannot move i past the next word.
    if (allowSeconds && TakeValue(args, &i, "--seconds", &value, error, &failed)) {
      int64_t n = 0;
      if (failed) return false;
      // 86400 seconds are one day. Zero is refused, so a given --seconds always means a real
      // waiting time.
      if (!ParseInt(value, 1, 86400, &n)) {
        *error = "--seconds needs a whole number of seconds, 1..86400";
        return false;
      }
      opts.seconds = n;
    } else if (allowOut && TakeValue(args, &i, "--out", &value, error, &failed)) {
      if (failed) return false;
      if (value.empty()) {
        *error = "--out needs a file name";
        return false;
      }
      opts.out = value;
    } else {
      *error = "unknown option " + arg + " for this command (global options go before the command)";
      return false;
    }
  }
  *out = std::move(opts);
  return true;
}

// A single string literal joined from adjacent pieces. None of it is derived from the parsers, so
// defaults, command names and options have to be updated here by hand when they change elsewhere.
const char* UsageText() {
  return "usage: qorcli [--server HOST[:PORT]] [--user NAME] [--transport udp|tcp] [--json]\n"
         "              [--password-file FILE] COMMAND ...\n"
         "The password comes from QOR_PASSWORD or the first line of --password-file FILE.\n"
         "Defaults: --server 127.0.0.1:8310 --user admin --transport udp.\n"
         "Commands (and the fields of their records):\n"
         "  info                       the server: id name ip port state user desc\n"
         "  groups                     camera groups: id server name state desc\n"
         "  cameras [GROUP]            cameras of one group or of all: id group name ip state extInfo desc\n"
         "  channels CAMERA            channels of a camera: id camera name word\n"
         "  events [--seconds N]       events until N seconds pass (or Ctrl-C): event id data\n"
         "  stream CHANNEL [--seconds N] [--out FILE]\n"
         "                             receive a channel (CAMERA, CAMERA:CH or 0xWORD) for N seconds\n"
         "                             (default 5): second packets bytes, then packets=N bytes=M;\n"
         "                             FILE keeps each packet after its 4-byte little-endian length\n"
         "  relay CHANNEL --video-out FILE [--audio-out FILE] [--seconds N] [--latency MS]\n"
         "                             play a channel through the engine in relay mode for N seconds\n"
         "                             (default 10): released video frames in order as an Annex B\n"
         "                             stream (JPEG frames one after another), audio frames raw; then\n"
         "                             frames=N lost=L recovered=R (lost: frames seen in part that never\n"
         "                             reached the release; recovered: pieces and packets rebuilt from\n"
         "                             XOR or RS parity that a frame used, each once)\n"
         "  decode CHANNEL --yuv-out FILE [--seconds N] [--latency MS]\n"
         "                             play a channel through the engine's decoder (no output) for N\n"
         "                             seconds (default 10): every decoded picture as raw I420 (Y, then\n"
         "                             U, then V of width/2 x height/2), in the order decoded; a size\n"
         "                             change mid-run just writes the later pictures at their own size;\n"
         "                             then frames=N width=W height=H lost=L (W x H: the last picture;\n"
         "                             lost as for relay)\n"
         "  listen CHANNEL --wav-out FILE [--seconds N] [--latency MS]\n"
         "                             play a channel's sound through the engine's audio decoder and\n"
         "                             renderer for N seconds (default 10) into SDL's disk driver; FILE\n"
         "                             is what the device played, as WAV in the format it was opened\n"
         "                             with (the last one when it changed); then listen channel C:CH\n"
         "                             codec=NAME rate=R channels=N blocks=B seconds=S (B: PCM blocks)\n"
         "  dump FILE                  the packets of a stream --out FILE, no server needed:\n"
         "                             seq type marker flags minutes seconds ms codec resolution\n"
         "                             latency audio year month day hour length (no date: -)\n"
         "                             flags: whole, first|middle|last, pieces=N tail=T, units=N,\n"
         "                             q=INDEX group=G, unknown or short\n"
         "  send CAMERA LINE... [--seconds N]\n"
         "                             send a camera command, print the replies for N s (default 3):\n"
         "                             id reply. LINE is KEYWORD [PARAM...] (the camera id becomes the\n"
         "                             first parameter) or a whole line KEYWORD SEQ, PARAM...\n"
         "  admin login-users|users|resources|logic-groups|server-props\n"
         "                             server-defined records: index size text hex (passwords blanked)\n"
         "  admin user-resources USER | group-resources GROUP     resource ids: id\n"
         "  admin kick USER | del-user USER | del-resource ID | del-logic-group ID\n"
         "      | del-video-plan ID | user-right USER             target request result\n"
         "Text output is one record per line, fields separated by tabs; --json prints a JSON array.\n"
         "Exit status: 0 success, 1 failure, 2 bad arguments.\n";
}

}  // namespace qorcli
