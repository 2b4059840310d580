// info, groups, cameras, channels.
#include <cstdio>

#include "CliArgs.h"
#include "Commands.h"

namespace qorcli {

namespace {

// The factories call this before they build a runner, so a stray word fails as an argument error
// and not after a log-in.
bool NoArguments(const char* name, const std::vector<std::string>& args, std::string* error) {
  if (args.empty()) return true;
  *error = std::string(name) + " takes no arguments";
  return false;
}

// Each AddText gets the field's own size along with its text, so a changed field length in the
// struct carries through here by itself.
Record CameraRecord(const tagCameraInfo& c) {
  Record r;
  r.Add("id", int64_t{c.id})
      .Add("group", int64_t{c.groupId})
      .AddText("name", c.name, sizeof(c.name))
      .AddText("ip", c.ip, sizeof(c.ip))
      .Add("state", int64_t{c.state})
      .Add("extInfo", int64_t{c.extInfo})
      .AddText("desc", c.desc, sizeof(c.desc));
  return r;
}

}  // namespace

bool MakeInfo(const std::vector<std::string>& args, Runner* out, std::string* error) {
  if (!NoArguments("info", args, error)) return false;
  *out = [](Session& session, Printer& printer, std::string*) {
    // Nothing in this runner can fail: it reads what the session already holds, which is why its
    // error parameter has no name.
    const tagServerInfo& s = session.ServerInfo();
    Record r;
    r.Add("id", int64_t{s.id})
        .AddText("name", s.name, sizeof(s.name))
        .AddText("ip", s.ip, sizeof(s.ip))
        .Add("port", int64_t{s.port})
        .Add("state", int64_t{s.state})
        .AddText("user", s.user, sizeof(s.user))
        .AddText("desc", s.desc, sizeof(s.desc));
    printer.Print(r);
    return kExitOk;
  };
  return true;
}

bool MakeGroups(const std::vector<std::string>& args, Runner* out, std::string* error) {
  if (!NoArguments("groups", args, error)) return false;
  *out = [](Session& session, Printer& printer, std::string* err) {
    std::vector<tagCameraGroupInfo> groups;
    // The list is fetched whole before the first record is printed, so a failed request leaves no
    // partial output.
    if (!session.Groups(&groups, err)) return kExitFailure;
    for (const auto& g : groups) {
      Record r;
      r.Add("id", int64_t{g.id})
          .Add("server", int64_t{g.serverId})
          .AddText("name", g.name, sizeof(g.name))
          .Add("state", int64_t{g.state})
          .AddText("desc", g.desc, sizeof(g.desc));
      printer.Print(r);
    }
    return kExitOk;
  };
  return true;
}

bool MakeCameras(const std::vector<std::string>& args, Runner* out, std::string* error) {
  if (args.size() > 1) {
    *error = "cameras takes at most one argument, a group id";
    return false;
  }
  // -1 stands for "no group given" and selects AllCameras in the runner. ParseInt's lower bound of
  // 0 keeps a typed id from colliding with it, so "cameras 0" asks for group 0. The upper bound
  // INT32_MAX makes the later cast to int32_t lossless. The runner captures the number by value
  // because it runs after this function has returned.
  int64_t group = -1;
  if (args.size() == 1 && !ParseInt(args[0], 0, INT32_MAX, &group)) {
    *error = "bad group id \"" + args[0] + "\"";
    return false;
  }
  *out = [group](Session& session, Printer& printer, std::string* err) {
    std::vector<tagCameraInfo> cameras;
    const bool ok = group < 0 ? session.AllCameras(&cameras, err)
                              : session.Cameras(static_cast<int32_t>(group), &cameras, err);
    if (!ok) return kExitFailure;
    for (const auto& c : cameras) printer.Print(CameraRecord(c));
    return kExitOk;
  };
  return true;
}

bool MakeChannels(const std::vector<std::string>& args, Runner* out, std::string* error) {
  int64_t camera = 0;
  // The count is tested first, so args[0] is not read when the list is empty.
  if (args.size() != 1 || !ParseInt(args[0], 1, 65535, &camera)) {
    *error = "channels needs one camera id (1..65535)";
    return false;
  }
  *out = [camera](Session& session, Printer& printer, std::string* err) {
    // A camera that cannot be found ends the command here with FindCamera's reason, before its
    // channels are asked for.
    if (!session.FindCamera(static_cast<int32_t>(camera), err)) return kExitFailure;
    std::vector<tagCamChannelInfo> channels;
    if (!session.Channels(static_cast<int32_t>(camera), &channels, err)) return kExitFailure;
    for (const auto& ch : channels) {
      char word[16];
      // Same layout as ChannelRef::Word, so the printed word can be passed back as a channel
      // argument: channel 2 of camera 5 gives 0x020005. The masks keep the value within six hex
      // digits, so the text needs 9 bytes with its terminator and fits the buffer.
      std::snprintf(word, sizeof(word), "0x%06x",
                    ((static_cast<unsigned>(ch.channelId) & 0xFF) << 16) |
                        (static_cast<unsigned>(ch.cameraId) & 0xFFFF));
      Record r;
      r.Add("id", int64_t{ch.channelId})
          .Add("camera", int64_t{ch.cameraId})
          .AddText("name", ch.name, sizeof(ch.name))
          .Add("word", std::string(word));
      printer.Print(r);
    }
    return kExitOk;
  };
  return true;
}

}  // namespace qorcli
