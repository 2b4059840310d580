// Configuration: JSON parsing, validation, the demo configuration and the password transform.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "qorserver/Simulator.h"

namespace qorsim {

#include "DemoConfig.inc"

namespace {

using nlohmann::json;

constexpr const char* kResolutionNames[8] = {"unknown", "176x144", "320x240",  "352x288",
                                             "704x288", "704x576", "1280x720", "1920x1088"};

// Parsing fails with the first problem found; the path names the field.
struct Failure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw Failure{path + ": " + what};
}

void CheckKeys(const json& obj, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!obj.is_object()) Fail(path, "must be an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) Fail(path + "." + it.key(), "unknown field");
  }
}

int GetInt(const json& obj, const char* key, const std::string& path, int fallback, bool required = false) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) Fail(path + "." + key, "missing");
    return fallback;
  }
  if (!it->is_number_integer()) Fail(path + "." + key, "must be an integer");
  const auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) Fail(path + "." + key, "out of range");
  return static_cast<int>(v);
}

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

bool GetBool(const json& obj, const char* key, const std::string& path, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) Fail(path + "." + key, "must be true or false");
  return it->get<bool>();
}

const json& GetArray(const json& obj, const char* key, const std::string& path) {
  static const json kEmpty = json::array();
  auto it = obj.find(key);
  if (it == obj.end()) return kEmpty;
  if (!it->is_array()) Fail(path + "." + key, "must be an array");
  return *it;
}

VideoCodec ParseCodec(const std::string& text, const std::string& path) {
  if (text == "h264" || text == "H264" || text == "H.264") return VideoCodec::kH264;
  if (text == "h265" || text == "H265" || text == "H.265" || text == "hevc") return VideoCodec::kH265;
  if (text == "jpeg" || text == "JPEG" || text == "mjpeg") return VideoCodec::kJpeg;
  Fail(path, "unknown codec \"" + text + "\" (h264, h265 or jpeg)");
}

int ParseResolution(const json& obj, const std::string& path) {
  auto it = obj.find("resolution");
  if (it == obj.end()) return 6;
  if (it->is_number_integer()) return static_cast<int>(it->get<int64_t>() > 99 ? 99 : it->get<int64_t>());
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    for (int i = 0; i < 8; ++i) {
      if (text == kResolutionNames[i]) return i;
    }
    Fail(path + ".resolution", "unknown resolution \"" + text + "\"");
  }
  Fail(path + ".resolution", "must be a class number 0..7 or a size such as \"1280x720\"");
}

MarkerMode ParseMarkerMode(const std::string& text) {
  if (text == "keyframes") return MarkerMode::kKeyFrames;
  if (text == "first") return MarkerMode::kFirstOnly;
  if (text == "every") return MarkerMode::kEveryFrame;
  Fail("markerMode", "must be \"keyframes\", \"first\" or \"every\"");
}

void ParseInto(const json& root, SimConfig* out) {
  CheckKeys(
      root, "config",
      {"server", "keepAliveTimeoutSec", "keepAliveTimeoutMs", "markerMode", "users", "groups", "cameras"});
  SimConfig cfg;
  if (auto it = root.find("server"); it != root.end()) {
    const json& s = *it;
    CheckKeys(s, "server", {"name", "state", "bind", "controlPort", "infoPort"});
    cfg.serverName = GetString(s, "name", "server", cfg.serverName);
    cfg.serverState = GetInt(s, "state", "server", 0);
    cfg.bindAddress = GetString(s, "bind", "server", cfg.bindAddress);
    const int control = GetInt(s, "controlPort", "server", 0);
    const int info = GetInt(s, "infoPort", "server", 0);
    if (control < 0 || control > 65535) Fail("server.controlPort", "must be 0..65535");
    if (info < 0 || info > 65535) Fail("server.infoPort", "must be 0..65535");
    cfg.controlPort = static_cast<uint16_t>(control);
    cfg.infoPort = static_cast<uint16_t>(info);
  }
  if (root.contains("keepAliveTimeoutMs")) {
    cfg.keepAliveTimeoutMs = GetInt(root, "keepAliveTimeoutMs", "config", 90000);
  } else {
    const int sec = GetInt(root, "keepAliveTimeoutSec", "config", 90);
    if (sec <= 0 || sec > 86400) Fail("keepAliveTimeoutSec", "must be 1..86400");
    cfg.keepAliveTimeoutMs = sec * 1000;
  }
  cfg.markerMode = ParseMarkerMode(GetString(root, "markerMode", "config", "keyframes"));

  const json& users = GetArray(root, "users", "config");
  for (size_t i = 0; i < users.size(); ++i) {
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
                 "audio", "xorParity", "rsParity", "onePacketFrames"});
      ChannelConfig cc;
      cc.id = GetInt(ch, "id", cpath, static_cast<int>(j));
      cc.name = GetString(ch, "name", cpath, "", true);
      cc.codec = ParseCodec(GetString(ch, "codec", cpath, "h264"), cpath + ".codec");
      cc.resolution = ParseResolution(ch, cpath);
      cc.fps = GetInt(ch, "fps", cpath, 25);
      cc.bitrateKbps = GetInt(ch, "bitrateKbps", cpath, 512);
      cc.keyFrameInterval = GetInt(ch, "keyFrameInterval", cpath, cc.fps);
      cc.videoType = GetInt(ch, "videoType", cpath, 2);
      cc.xorParity = GetBool(ch, "xorParity", cpath, false);
      cc.rsParity = GetInt(ch, "rsParity", cpath, 0);
      cc.onePacketFrames = GetBool(ch, "onePacketFrames", cpath, false);
      if (auto audio = ch.find("audio"); audio != ch.end()) {
        const std::string apath = cpath + ".audio";
        CheckKeys(*audio, apath, {"codec", "frameMs", "unitsPerPacket"});
        const std::string codec = GetString(*audio, "codec", apath, "", true);
        if (codec == "g711a" || codec == "alaw") {
          cc.audioCodec = AudioCodec::kG711A;
        } else if (codec != "none") {
          Fail(apath + ".codec", "unsupported audio codec \"" + codec + "\" (g711a or none)");
        }
        cc.audioFrameMs = GetInt(*audio, "frameMs", apath, 20);
        cc.audioUnitsPerPacket = GetInt(*audio, "unitsPerPacket", apath, 2);
      }
      cam.channels.push_back(cc);
    }
    cfg.cameras.push_back(cam);
  }
  *out = std::move(cfg);
}

bool Invalid(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

bool ValidateConfig(const SimConfig& cfg, std::string* error) {
  if (cfg.bindAddress.empty()) return Invalid(error, "server.bind: must not be empty");
  if (cfg.serverName.size() > 49) return Invalid(error, "server.name: at most 49 characters");
  if (cfg.controlPort != 0) {
    const int dir = cfg.controlPort == 8310 ? 38438 : cfg.controlPort + 1;
    if (dir > 65535)
      return Invalid(error, "server.controlPort: control + 1 (the directory port) exceeds 65535");
  }
  if (cfg.infoPort == 1)
    return Invalid(error, "server.infoPort: must be at least 2 (the media link uses info - 1)");
  if (cfg.controlPort != 0 && cfg.infoPort != 0) {
    const int dir = cfg.controlPort == 8310 ? 38438 : cfg.controlPort + 1;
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
    if (u.name.find_first_of(" ,\r\n") != std::string::npos) {
      return Invalid(error, path + ".name: must not contain spaces, commas or line breaks");
    }
    if (u.password.size() > 32) return Invalid(error, path + ".password: at most 32 characters");
    if (u.password.find_first_of(" \r\n") != std::string::npos) {
      return Invalid(error, path + ".password: must not contain spaces or line breaks");
    }
    if (!userNames.insert(u.name).second)
      return Invalid(error, path + ".name: duplicate user \"" + u.name + "\"");
  }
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
    if (c.id < 1 || c.id > 65535) return Invalid(error, path + ".id: must be 1..65535");
    if (!cameraIds.insert(c.id).second) {
      return Invalid(error, path + ".id: duplicate camera id " + std::to_string(c.id));
    }
    if (groupIds.count(c.groupId) == 0) {
      return Invalid(error, path + ".group: no group with id " + std::to_string(c.groupId));
    }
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
      const int codec = static_cast<int>(ch.codec);
      if (codec < 1 || codec > 3) return Invalid(error, cpath + ".codec: must be h265, h264 or jpeg");
      if (ch.resolution < 0 || ch.resolution > 7)
        return Invalid(error, cpath + ".resolution: class must be 0..7");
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
      if (ch.audioCodec != AudioCodec::kNone) {
        if (ch.audioCodec != AudioCodec::kG711A)
          return Invalid(error, cpath + ".audio.codec: only g711a is generated");
        if (ch.audioFrameMs < 10 || ch.audioFrameMs > 100 || ch.audioFrameMs % 10 != 0) {
          return Invalid(error, cpath + ".audio.frameMs: must be 10..100 in steps of 10");
        }
        if (ch.audioUnitsPerPacket < 1 || ch.audioUnitsPerPacket > 8) {
          return Invalid(error, cpath + ".audio.unitsPerPacket: must be 1..8");
        }
        // One packet must stay within the 1056-byte packet size.
        if (13 + ch.audioUnitsPerPacket * (6 + 8 * ch.audioFrameMs) > 1056) {
          return Invalid(error,
                         cpath + ".audio: frameMs x unitsPerPacket makes a packet larger than 1056 bytes");
        }
      }
    }
  }
  return true;
}

bool ParseConfig(const std::string& text, SimConfig* config, std::string* error) {
  SimConfig parsed;
  try {
    const json root = json::parse(text);
    ParseInto(root, &parsed);
  } catch (const Failure& f) {
    return Invalid(error, f.message);
  } catch (const json::exception& e) {
    return Invalid(error, std::string("JSON: ") + e.what());
  }
  if (!ValidateConfig(parsed, error)) return false;
  if (config != nullptr) *config = std::move(parsed);
  return true;
}

bool LoadConfigFile(const std::string& path, SimConfig* config, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Invalid(error, path + ": cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseConfig(text.str(), config, error)) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

const char* DemoConfigJson() {
  return kDemoConfigJson;
}

SimConfig DemoConfig() {
  SimConfig cfg;
  std::string error;
  // The embedded text is checked by the tests; a failure here would be a build defect.
  if (!ParseConfig(kDemoConfigJson, &cfg, &error))
    std::fprintf(stderr, "qorsim: demo configuration: %s\n", error.c_str());
  return cfg;
}

std::string TransformPassword(const std::string& password) {
  std::string input = password + "07:23";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_md5(), nullptr) != 1 || len < 14) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 14; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace qorsim
