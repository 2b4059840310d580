// Configuration: JSON parsing, validation, the demo configuration and the password transform.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "camera/ChannelFormats.h"
#include "faults/FaultSettings.h"
#include "media/AudioEncoder.h"
#include "media/VideoEncoder.h"
#include "qorserver/Simulator.h"

namespace qorsim {

#include "DemoConfig.inc"

namespace {
// Indexed by resolution class. Class 7 is 1920x1088, not 1920x1080, so a 1080-line picture belongs
// to no class.
constexpr int kClassSizes[8][2] = {{0, 0},     {176, 144}, {320, 240},  {352, 288},
                                   {704, 288}, {704, 576}, {1280, 720}, {1920, 1088}};
}  // namespace

// Leaves *width and *height untouched when it returns false, so a caller can put its own fallback
// there, as SetResolutionClass does.
bool ResolutionClassSize(int resolutionClass, int* width, int* height) {
  if (resolutionClass < 1 || resolutionClass > 7) return false;
  *width = kClassSizes[resolutionClass][0];
  *height = kClassSizes[resolutionClass][1];
  return true;
}

// Matches both dimensions exactly: 704x288 gives 4 and 704x576 gives 5, while 1920x1080 gives 0.
// The search starts at 1 because 0 stands for "no class".
int ResolutionClassOf(int width, int height) {
  for (int i = 1; i < 8; ++i) {
    if (kClassSizes[i][0] == width && kClassSizes[i][1] == height) return i;
  }
  return 0;
}

// The class number is stored unchecked. Any value outside 1..7 gets the 640x480 size, and
// ValidateConfig later rejects such a number unless it is 0.
void SetResolutionClass(ChannelConfig* channel, int resolutionClass) {
  channel->resolution = resolutionClass;
  if (!ResolutionClassSize(resolutionClass, &channel->width, &channel->height)) {
    // Class 0 ("unknown"): a size outside the eight classes.
    channel->width = 640;
    channel->height = 480;
  }
}

namespace {

using nlohmann::json;

// Parsing fails with the first problem found; the path names the field.
struct Failure {
  // The complete text for the user, path included, such as "cameras[1].channels[0].fps: must be an
  // integer". ParseConfig catches it and hands it on unchanged.
  std::string message;
};

// Being noreturn, it lets the Parse... functions below end in a Fail call without a return value
// after it.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw Failure{path + ": " + what};
}

// Makes a misspelt field an error instead of letting its default apply silently. An empty object
// passes, since required fields are checked by the getters.
void CheckKeys(const json& obj, const std::string& path, std::initializer_list<const char*> allowed) {
  // Must come before the loop, because it.key() is valid on objects only.
  if (!obj.is_object()) Fail(path, "must be an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) Fail(path + "." + it.key(), "unknown field");
  }
}

// The fallback stands in for an absent key only. A key that is present with null or another type
// fails, and so does 25.0, which JSON parsing stores as a floating-point number.
int GetInt(const json& obj, const char* key, const std::string& path, int fallback, bool required = false) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) Fail(path + "." + key, "missing");
    return fallback;
  }
  if (!it->is_number_integer()) Fail(path + "." + key, "must be an integer");
  // Read as 64 bits first, so that 3000000000 is reported as out of range instead of being
  // narrowed to a wrong int.
  const auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) Fail(path + "." + key, "out of range");
  return static_cast<int>(v);
}

// Follows the same rule as GetInt: an absent key gives the fallback or, when required, "missing".
// A required string may still be empty here; ValidateConfig decides whether that is allowed.
std::string GetString(const json& obj, const char* key, const std::string& path, const std::string& fallback,
                      bool required = false) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) Fail(path + "." + key, "missing");
    return fallback;
  }
  if (!it->is_string()) Fail(path + "." + key, "must be a string");
  return it->get<std::string>();
}

// Accepts JSON true and false; 0, 1 and "true" in quotes fail.
bool GetBool(const json& obj, const char* key, const std::string& path, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) Fail(path + "." + key, "must be true or false");
  return it->get<bool>();
}

// Returns a reference, not a copy, so obj must outlive the result. An absent key is treated as an
// empty list.
const json& GetArray(const json& obj, const char* key, const std::string& path) {
  // Static, so that the reference returned for an absent key stays valid after the call.
  static const json kEmpty = json::array();
  auto it = obj.find(key);
  if (it == obj.end()) return kEmpty;
  if (!it->is_array()) Fail(path + "." + key, "must be an array");
  return *it;
}

// Compares whole strings against the listed spellings, so "H264" is accepted but "HEVC" and "Jpeg"
// fail.
VideoCodec ParseCodec(const std::string& text, const std::string& path) {
  if (text == "h264" || text == "H264" || text == "H.264") return VideoCodec::kH264;
  if (text == "h265" || text == "H265" || text == "H.265" || text == "hevc") return VideoCodec::kH265;
  if (text == "jpeg" || text == "JPEG" || text == "mjpeg") return VideoCodec::kJpeg;
  Fail(path, "unknown codec \"" + text + "\" (h264, h265 or jpeg)");
}

// "resolution": a class number 0..7 or a size "WIDTHxHEIGHT" (any size the encoder takes).
void ParseResolution(const json& obj, const std::string& path, ChannelConfig* ch) {
  auto it = obj.find("resolution");
  // Without the field the channel gets class 6, 1280x720, the same as the ChannelConfig defaults.
  if (it == obj.end()) return SetResolutionClass(ch, 6);
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    // Checked while still 64 bits wide, before the cast to int below could change the value.
    if (v < 0 || v > 7) Fail(path + ".resolution", "class must be 0..7");
    return SetResolutionClass(ch, static_cast<int>(v));
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    int w = 0, h = 0;
    char tail = 0;
    // The trailing %c catches leftover text: "1280x720" converts two items and passes, "1280x720p"
    // converts three and fails, "1280" converts one and fails. The upper limit bounds each side;
    // whether the encoder takes the size is checked later by ValidateConfig.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 16384 ||
        h > 16384) {
      Fail(path + ".resolution", "unknown resolution \"" + text + "\" (a size such as \"1280x720\")");
    }
    ch->width = w;
    ch->height = h;
    // A size given as text still gets its class when it has one: "352x288" becomes class 3,
    // "640x480" class 0. This keeps the pair consistent for the check in ValidateConfig.
    ch->resolution = ResolutionClassOf(w, h);
    return;
  }
  Fail(path + ".resolution", "must be a class number 0..7 or a size such as \"1280x720\"");
}

VideoSource ParseSource(const std::string& text, const std::string& path) {
  if (text == "encoder") return VideoSource::kEncoder;
  if (text == "loop") return VideoSource::kLoop;
  if (text == "synthetic") return VideoSource::kSynthetic;
  Fail(path, "must be \"encoder\", \"loop\" or \"synthetic\"");
}

// "none" is accepted so that an audio block can stay in the configuration while the channel sends
// no audio.
AudioCodec ParseAudioCodec(const std::string& text, const std::string& path) {
  if (text == "g711a" || text == "alaw") return AudioCodec::kG711A;
  if (text == "aac") return AudioCodec::kAac;
  if (text == "amr" || text == "amrnb") return AudioCodec::kAmr;
  if (text == "g7231" || text == "g723") return AudioCodec::kG7231;
  if (text == "none") return AudioCodec::kNone;
  Fail(path, "unknown audio codec \"" + text + "\" (g711a, aac, amr, g7231 or none)");
}

// Takes no path because the field exists only at the top level of the configuration.
MarkerMode ParseMarkerMode(const std::string& text) {
  if (text == "keyframes") return MarkerMode::kKeyFrames;
  if (text == "first") return MarkerMode::kFirstOnly;
  if (text == "every") return MarkerMode::kEveryFrame;
  Fail("markerMode", "must be \"keyframes\", \"first\" or \"every\"");
}

// Turns the JSON tree into a SimConfig, checking field names, types and whatever must hold before
// a conversion. Most ranges and the links between entries are left to ValidateConfig. The result
// is built in a local and moved out at the end, so *out is unchanged if a Fail throws midway.
void ParseInto(const json& root, SimConfig* out) {
  CheckKeys(
      root, "config",
      {"server", "keepAliveTimeoutSec", "keepAliveTimeoutMs", "markerMode", "users", "groups", "cameras"});
  SimConfig cfg;
  if (auto it = root.find("server"); it != root.end()) {
    const json& s = *it;
    CheckKeys(s, "server", {"name", "state", "bind", "controlPort", "infoPort"});
    // The current member value serves as the fallback, so the default name is kept in one place,
    // the SimConfig declaration.
    cfg.serverName = GetString(s, "name", "server", cfg.serverName);
    cfg.serverState = GetInt(s, "state", "server", 0);
    cfg.bindAddress = GetString(s, "bind", "server", cfg.bindAddress);
    const int control = GetInt(s, "controlPort", "server", 0);
    const int info = GetInt(s, "infoPort", "server", 0);
    // The range must be checked before the cast to 16 bits, which would turn 70000 into 4464.
    if (control < 0 || control > 65535) Fail("server.controlPort", "must be 0..65535");
    if (info < 0 || info > 65535) Fail("server.infoPort", "must be 0..65535");
    cfg.controlPort = static_cast<uint16_t>(control);
    cfg.infoPort = static_cast<uint16_t>(info);
  }
  // The millisecond field wins when both are given, and the seconds field is then not read at all.
  // Its lower bound is checked in ValidateConfig.
  if (root.contains("keepAliveTimeoutMs")) {
    cfg.keepAliveTimeoutMs = GetInt(root, "keepAliveTimeoutMs", "config", 90000);
  } else {
    const int sec = GetInt(root, "keepAliveTimeoutSec", "config", 90);
    // The upper limit of one day also keeps the product below, at most 86,400,000, well inside an
    // int.
    if (sec <= 0 || sec > 86400) Fail("keepAliveTimeoutSec", "must be 1..86400");
    cfg.keepAliveTimeoutMs = sec * 1000;
  }
  cfg.markerMode = ParseMarkerMode(GetString(root, "markerMode", "config", "keyframes"));

  const json& users = GetArray(root, "users", "config");
  for (size_t i = 0; i < users.size(); ++i) {
    // The index in the path is zero-based, so "users[0]" is the first entry.
    const std::string path = "users[" + std::to_string(i) + "]";
    CheckKeys(users[i], path, {"name", "password"});
    UserConfig u;
    u.name = GetString(users[i], "name", path, "", true);
    u.password = GetString(users[i], "password", path, "", true);
    cfg.users.push_back(u);
  }
  const json& groups = GetArray(root, "groups", "config");
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string path = "groups[" + std::to_string(i) + "]";
    CheckKeys(groups[i], path, {"id", "name", "desc", "state"});
    GroupConfig g;
    g.id = GetInt(groups[i], "id", path, 0, true);
    g.name = GetString(groups[i], "name", path, "", true);
    g.desc = GetString(groups[i], "desc", path, "");
    g.state = GetInt(groups[i], "state", path, 0);
    cfg.groups.push_back(g);
  }
  const json& cameras = GetArray(root, "cameras", "config");
  for (size_t i = 0; i < cameras.size(); ++i) {
    const std::string path = "cameras[" + std::to_string(i) + "]";
    const json& c = cameras[i];
    CheckKeys(c, path, {"id", "group", "ip", "name", "desc", "extInfo", "state", "channels"});
    CameraConfig cam;
    cam.id = GetInt(c, "id", path, 0, true);
    // Only the number is stored here. That the group exists is checked in ValidateConfig, when all
    // groups are known.
    cam.groupId = GetInt(c, "group", path, 0, true);
    cam.ip = GetString(c, "ip", path, "0.0.0.0");
    cam.name = GetString(c, "name", path, "", true);
    cam.desc = GetString(c, "desc", path, "");
    cam.extInfo = GetInt(c, "extInfo", path, 0);
    cam.state = GetInt(c, "state", path, 0);
    const json& channels = GetArray(c, "channels", path);
    for (size_t j = 0; j < channels.size(); ++j) {
      const std::string cpath = path + ".channels[" + std::to_string(j) + "]";
      const json& ch = channels[j];
      CheckKeys(ch, cpath,
                {"id", "name", "codec", "resolution", "fps", "bitrateKbps", "keyFrameInterval", "videoType",
                 "audio", "xorParity", "rsParity", "onePacketFrames", "padShortPackets", "source",
                 "loopSeconds", "encoderThreads", "latencyClass", "faults", "reference"});
      ChannelConfig cc;
      // A channel without an id takes its position in the list: 0, 1, 2 and so on. A fifth such
      // channel would get 4, which ValidateConfig rejects.
      cc.id = GetInt(ch, "id", cpath, static_cast<int>(j));
      cc.name = GetString(ch, "name", cpath, "", true);
      cc.codec = ParseCodec(GetString(ch, "codec", cpath, "h264"), cpath + ".codec");
      ParseResolution(ch, cpath, &cc);
      cc.fps = GetInt(ch, "fps", cpath, 25);
      cc.bitrateKbps = GetInt(ch, "bitrateKbps", cpath, 512);
      // Needs cc.fps, so it must come after the line that reads it. With fps 15 and no interval
      // given, a key frame comes every 15 frames, once per second.
      cc.keyFrameInterval = GetInt(ch, "keyFrameInterval", cpath, cc.fps);
      cc.videoType = GetInt(ch, "videoType", cpath, 2);
      cc.xorParity = GetBool(ch, "xorParity", cpath, false);
      cc.rsParity = GetInt(ch, "rsParity", cpath, 0);
      cc.onePacketFrames = GetBool(ch, "onePacketFrames", cpath, false);
      cc.padShortPackets = GetBool(ch, "padShortPackets", cpath, false);
      cc.source = ParseSource(GetString(ch, "source", cpath, "encoder"), cpath + ".source");
      cc.loopSeconds = GetInt(ch, "loopSeconds", cpath, cc.loopSeconds);
      cc.encoderThreads = GetInt(ch, "encoderThreads", cpath, cc.encoderThreads);
      cc.latencyClass = GetInt(ch, "latencyClass", cpath, 0);
      cc.referenceDir = GetString(ch, "reference", cpath, "");
      if (auto faults = ch.find("faults"); faults != ch.end()) {
        std::string error;
        // The message is passed on without a prefix, since the path was already handed to
        // ParseFaultSettings.
        if (!ParseFaultSettings(*faults, cpath + ".faults", &cc.faults, &error)) throw Failure{error};
      }
      // Without an audio block the codec stays kNone. With one, the codec must be named, and the
      // other fields have defaults.
      if (auto audio = ch.find("audio"); audio != ch.end()) {
        const std::string apath = cpath + ".audio";
        CheckKeys(*audio, apath,
                  {"codec", "sampleRate", "channels", "bitrateKbps", "signal", "unitsPerPacket"});
        cc.audioCodec = ParseAudioCodec(GetString(*audio, "codec", apath, "", true), apath + ".codec");
        cc.audioSampleRate = GetInt(*audio, "sampleRate", apath, 8000);
        cc.audioChannels = GetInt(*audio, "channels", apath, 1);
        cc.audioBitrateKbps = GetInt(*audio, "bitrateKbps", apath, 0);
        const std::string signal = GetString(*audio, "signal", apath, "tone");
        if (signal != "tone" && signal != "speech") Fail(apath + ".signal", "must be \"tone\" or \"speech\"");
        cc.audioSignal = signal == "speech" ? AudioSignal::kSpeech : AudioSignal::kTone;
        cc.audioUnitsPerPacket = GetInt(*audio, "unitsPerPacket", apath, 2);
      }
      cam.channels.push_back(cc);
    }
    cfg.cameras.push_back(cam);
  }
  *out = std::move(cfg);
}

// Returns false so that a check can set the message and leave in one statement. The caller may
// pass a null error when it needs only the verdict.
bool Invalid(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

// Stops at the first broken rule. It repeats limits the parser already enforces, because a
// SimConfig may also be built directly in code. Lengths are counted in bytes, so a name of 25
// two-byte UTF-8 letters is 50 long and exceeds a limit of 49.
bool ValidateConfig(const SimConfig& cfg, std::string* error) {
  if (cfg.bindAddress.empty()) return Invalid(error, "server.bind: must not be empty");
  if (cfg.serverName.size() > 49) return Invalid(error, "server.name: at most 49 characters");
  if (cfg.controlPort != 0) {
    // Computed as int, so that control port 65535 gives 65536 and is caught below instead of
    // wrapping to 0. Port 8310 has the fixed partner 38438.
    const int dir = cfg.controlPort == 8310 ? 38438 : cfg.controlPort + 1;
    if (dir > 65535)
      return Invalid(error, "server.controlPort: control + 1 (the directory port) exceeds 65535");
  }
  // Info port 1 would put the media link on port 0, which is not a fixed port. Info port 0 passes,
  // as it asks for a free one.
  if (cfg.infoPort == 1)
    return Invalid(error, "server.infoPort: must be at least 2 (the media link uses info - 1)");
  // Possible only when both ports are fixed; a 0 is not known until it is bound.
  if (cfg.controlPort != 0 && cfg.infoPort != 0) {
    const int dir = cfg.controlPort == 8310 ? 38438 : cfg.controlPort + 1;
    // Equal ports collapse in the set, so fewer than four entries means a clash. Control 8000 with
    // info 8002 fails: the directory port and the media link would both be 8001.
    const std::set<int> ports = {cfg.controlPort, dir, cfg.infoPort, cfg.infoPort - 1};
    if (ports.size() != 4) {
      return Invalid(error,
                     "server.infoPort: control, directory (control + 1), info and media link (info - 1) "
                     "ports must all differ");
    }
  }
  if (cfg.keepAliveTimeoutMs <= 0) return Invalid(error, "keepAliveTimeoutMs: must be positive");

  std::set<std::string> userNames;
  for (size_t i = 0; i < cfg.users.size(); ++i) {
    const std::string path = "users[" + std::to_string(i) + "]";
    const UserConfig& u = cfg.users[i];
    if (u.name.empty() || u.name.size() > 32) return Invalid(error, path + ".name: must be 1..32 characters");
    // Commas are refused in names but allowed in passwords, which are checked against a shorter
    // list.
    if (u.name.find_first_of(" ,\r\n") != std::string::npos) {
      return Invalid(error, path + ".name: must not contain spaces, commas or line breaks");
    }
    if (u.password.size() > 32) return Invalid(error, path + ".password: at most 32 characters");
    if (u.password.find_first_of(" \r\n") != std::string::npos) {
      return Invalid(error, path + ".password: must not contain spaces or line breaks");
    }
    // insert reports false in .second when the value was already there, so one call both tests and
    // records it. The id checks below work the same way.
    if (!userNames.insert(u.name).second)
      return Invalid(error, path + ".name: duplicate user \"" + u.name + "\"");
  }
  // Filled completely before the camera loop, which looks up each camera's group in it.
  std::set<int> groupIds;
  for (size_t i = 0; i < cfg.groups.size(); ++i) {
    const std::string path = "groups[" + std::to_string(i) + "]";
    const GroupConfig& g = cfg.groups[i];
    if (g.id <= 0) return Invalid(error, path + ".id: must be positive");
    if (!groupIds.insert(g.id).second)
      return Invalid(error, path + ".id: duplicate group id " + std::to_string(g.id));
    if (g.name.size() > 49) return Invalid(error, path + ".name: at most 49 characters");
    if (g.desc.size() > 99) return Invalid(error, path + ".desc: at most 99 characters");
    if (g.name.find_first_of("\v\n") != std::string::npos ||
        g.desc.find_first_of("\v\n") != std::string::npos) {
      return Invalid(error, path + ": texts must not contain vertical tabs or line feeds");
    }
  }
  std::set<int> cameraIds;
  for (size_t i = 0; i < cfg.cameras.size(); ++i) {
    const std::string path = "cameras[" + std::to_string(i) + "]";
    const CameraConfig& c = cfg.cameras[i];
    // The id must fit the low 16 bits of the channel word. Camera 3, channel 1 gives 0x10003.
    if (c.id < 1 || c.id > 65535) return Invalid(error, path + ".id: must be 1..65535");
    if (!cameraIds.insert(c.id).second) {
      return Invalid(error, path + ".id: duplicate camera id " + std::to_string(c.id));
    }
    if (groupIds.count(c.groupId) == 0) {
      return Invalid(error, path + ".group: no group with id " + std::to_string(c.groupId));
    }
    // Only length and separators are checked; the text need not be a valid IP address.
    if (c.ip.size() > 19) return Invalid(error, path + ".ip: at most 19 characters");
    if (c.name.size() > 49) return Invalid(error, path + ".name: at most 49 characters");
    if (c.desc.size() > 99) return Invalid(error, path + ".desc: at most 99 characters");
    for (const std::string* text : {&c.ip, &c.name, &c.desc}) {
      if (text->find_first_of("\v\n") != std::string::npos) {
        return Invalid(error, path + ": texts must not contain vertical tabs or line feeds");
      }
    }
    if (c.state != 0 && c.state != 1)
      return Invalid(error, path + ".state: must be 0 (online) or 1 (offline)");
    // Declared inside the camera loop, so channel ids must be unique within one camera, while
    // several cameras may each have a channel 0.
    std::set<int> channelIds;
    for (size_t j = 0; j < c.channels.size(); ++j) {
      const std::string cpath = path + ".channels[" + std::to_string(j) + "]";
      const ChannelConfig& ch = c.channels[j];
      if (ch.id < 0 || ch.id > 3) return Invalid(error, cpath + ".id: must be 0..3");
      if (!channelIds.insert(ch.id).second) {
        return Invalid(error, cpath + ".id: duplicate channel id " + std::to_string(ch.id));
      }
      if (ch.name.size() > 51) return Invalid(error, cpath + ".name: at most 51 characters");
      if (ch.name.find_first_of("\v\n") != std::string::npos) {
        return Invalid(error, cpath + ".name: must not contain vertical tabs or line feeds");
      }
      // The parser yields only known codecs, but a configuration built in code can hold any number
      // cast to the enum.
      const int codec = static_cast<int>(ch.codec);
      if (codec < 1 || codec > 3) return Invalid(error, cpath + ".codec: must be h265, h264 or jpeg");
      if (ch.resolution < 0 || ch.resolution > 7)
        return Invalid(error, cpath + ".resolution: class must be 0..7");
      // Class 0 goes with any size. Another class must match the size exactly: class 6 with
      // 640x480 is refused, which catches code that changed one without the other.
      if (ch.resolution != 0 && ch.resolution != ResolutionClassOf(ch.width, ch.height)) {
        return Invalid(error, cpath + ".resolution: class " + std::to_string(ch.resolution) + " is not " +
                                  std::to_string(ch.width) + "x" + std::to_string(ch.height));
      }
      if (ch.fps < 1 || ch.fps > 60) return Invalid(error, cpath + ".fps: must be 1..60");
      if (ch.bitrateKbps < 1 || ch.bitrateKbps > 100000) {
        return Invalid(error, cpath + ".bitrateKbps: must be 1..100000");
      }
      if (ch.keyFrameInterval < 1) return Invalid(error, cpath + ".keyFrameInterval: must be at least 1");
      if (ch.videoType != 2 && ch.videoType != 4 && ch.videoType != 6 && ch.videoType != 8) {
        return Invalid(error, cpath + ".videoType: must be 2, 4, 6 or 8");
      }
      if (ch.rsParity < 0 || ch.rsParity > 5) {
        return Invalid(error, cpath + ".rsParity: must be 0..5 parity packets per group of ten");
      }
      if (ch.loopSeconds < 1 || ch.loopSeconds > 600)
        return Invalid(error, cpath + ".loopSeconds: must be 1..600");
      if (ch.encoderThreads < 0 || ch.encoderThreads > 16) {
        return Invalid(error, cpath + ".encoderThreads: must be 0..16");
      }
      if (ch.latencyClass < 0 || ch.latencyClass > 7)
        return Invalid(error, cpath + ".latencyClass: must be 0..7");
      std::string why;
      // Synthetic channels send filler bytes and use no encoder, so the encoder's limits on size
      // and format do not apply to them.
      if (ch.source != VideoSource::kSynthetic && !CheckVideoFormat(VideoFormatOf(ch), &why)) {
        return Invalid(error, cpath + ": " + why);
      }
      // This check writes its own message, using the path given, so the result is returned without
      // Invalid.
      if (!ValidateFaultSettings(ch.faults, cpath + ".faults", error)) return false;
      // With no audio codec the other audio fields are ignored, whatever they hold.
      if (ch.audioCodec != AudioCodec::kNone) {
        if (ch.audioUnitsPerPacket < 1 || ch.audioUnitsPerPacket > 8) {
          return Invalid(error, cpath + ".audio.unitsPerPacket: must be 1..8");
        }
        // G.723.1 passes: its encoder is plugged in at run time, and a stream without one says so.
        if (ch.audioCodec != AudioCodec::kG7231 && !CheckAudioFormat(AudioFormatOf(ch), &why)) {
          return Invalid(error, cpath + ".audio: " + why);
        }
      }
    }
  }
  return true;
}

// Parses, then validates, and writes *config only when both succeed, so a failed call leaves the
// caller's configuration as it was. A null config makes this a pure check.
bool ParseConfig(const std::string& text, SimConfig* config, std::string* error) {
  SimConfig parsed;
  try {
    const json root = json::parse(text);
    ParseInto(root, &parsed);
  } catch (const Failure& f) {
    // Failure carries our own field messages; malformed JSON arrives as the library's exception
    // below and gets a "JSON: " prefix. Exceptions of other types pass through to the caller.
    return Invalid(error, f.message);
  } catch (const json::exception& e) {
    return Invalid(error, std::string("JSON: ") + e.what());
  }
  if (!ValidateConfig(parsed, error)) return false;
  if (config != nullptr) *config = std::move(parsed);
  return true;
}

// Reads the whole file into memory before parsing. An empty file yields empty text, which is
// reported as a JSON error.
bool LoadConfigFile(const std::string& path, SimConfig* config, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Invalid(error, path + ": cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseConfig(text.str(), config, error)) {
    // Puts the file name before the field path, giving for example "my.json: users[0].name:
    // missing".
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

// Points at the embedded text itself, so the caller must not free it.
const char* DemoConfigJson() {
  return kDemoConfigJson;
}

SimConfig DemoConfig() {
  // If parsing failed, this object would be returned with its defaults: no users, groups or
  // cameras, and free ports.
  SimConfig cfg;
  std::string error;
  // The embedded text is checked by the tests; a failure here would be a build defect.
  if (!ParseConfig(kDemoConfigJson, &cfg, &error))
    std::fprintf(stderr, "qorsim: demo configuration: %s\n", error.c_str());
  return cfg;
}

// Hashes the password with its fixed suffix and writes the first 14 of MD5's 16 bytes as hex, two
// digits each. An empty result means that the digest could not be computed.
std::string TransformPassword(const std::string& password) {
  std::string input = password + "07:23";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length test guarantees that the loop below reads only bytes the digest call has written.
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr) != 1 || len < 14) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 14; ++i) {
    // High half first: a byte 0xA7 becomes "a7".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace qorsim
