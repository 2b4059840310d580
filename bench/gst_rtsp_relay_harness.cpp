// The anchor for the RTSP fan-out benchmark: the same relay-mode player feeding a GStreamer RTSP
// server instead of our gateway. One shared media pipeline packetizes each frame once and its UDP
// sink fans the packets out to every client.
//
//   gst_rtsp_relay_harness --server HOST:PORT [--user NAME] --serve CAMERA --port RTSPPORT
//
// The password comes from $QOR_PASSWORD. Prints "RTSP URL: rtsp://127.0.0.1:PORT/1" once it
// serves; stops on SIGINT or SIGTERM.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <glib-unix.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lumora/MediaDataRecord.h"
#include "lumora/CameraDirectory.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"

namespace {

// Getting, assigning and releasing the player must all use this same index.
constexpr int kRelayPlayer = 0;
// OnMediaConfigure looks the source up by the name src, and the RTSP server finds the first
// stream's payloader by the name pay0, so neither can be renamed alone. A config-interval of -1
// repeats the H.264 parameter sets with every IDR frame, which lets a client joining late start
// decoding.
constexpr const char* kLaunch =
    "( appsrc name=src ! h264parse ! rtph264pay name=pay0 pt=97 config-interval=-1 )";

struct Options {
  std::string host;
  int qorPort = 0;
  std::string user = "admin";
  int camera = 0;
  int rtspPort = 0;
};

// Accepts 1 to 65535 and only if the whole text is a number: "8554x" fails because parsing stops
// at the x. On failure *out is left unchanged. Camera numbers pass through here too and share the
// range.
bool ParsePort(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 65535) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option takes a value, so a name in last place is an error.
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--server") {
      // Splits at the last colon: "camhost:9000" gives host "camhost" and port 9000. An empty host
      // passes here and is refused by the final check.
      const char* colon = std::strrchr(v, ':');
      if (colon == nullptr || !ParsePort(colon + 1, &o->qorPort)) return false;
      o->host.assign(v, static_cast<size_t>(colon - v));
    } else if (a == "--user") {
      o->user = v;
    } else if (a == "--serve") {
      if (!ParsePort(v, &o->camera)) return false;
    } else if (a == "--port") {
      if (!ParsePort(v, &o->rtspPort)) return false;
    } else {
      return false;
    }
  }
  return !o->host.empty() && o->camera > 0 && o->rtspPort > 0;
}

// The appsrc of the shared media while it is prepared; frames before the first client (or after the
// last one left) have nowhere to go and are dropped.
struct FrameSink {
  std::mutex mu;
  // Owns one reference, which must be released whenever the pointer is replaced or cleared. Read
  // and written under mu, since player and GStreamer callbacks can come from different threads.
  GstAppSrc* src = nullptr;
  // Counts every usable video frame received, with or without a client; pushed counts those the
  // appsrc accepted, so the difference is what was dropped before the pipeline.
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> pushed{0};
};
FrameSink gSink;

void OnPlayerEvent(MP_ENG_EVENT event, int, void* data, void*) {
  if (event != MP_EVENT_DATA || data == nullptr) return;
  const auto* record = static_cast<const MediaDataRecord*>(data);
  if (record->kind != kDataVideoFrame || record->length == 0 || record->data == nullptr) return;
  ++gSink.frames;
  // Held through the push, so that the media cannot release the appsrc while it is in use.
  std::lock_guard<std::mutex> lock(gSink.mu);
  if (gSink.src == nullptr) return;
  // The record is only valid during the callback: the buffer takes a copy.
  GstBuffer* buffer = gst_buffer_new_memdup(record->data, record->length);
  // The push takes ownership of the buffer even when it fails, so there is nothing to unref here.
  if (gst_app_src_push_buffer(gSink.src, buffer) == GST_FLOW_OK) ++gSink.pushed;
}

void OnMediaUnprepared(GstRTSPMedia*, gpointer) {
  std::lock_guard<std::mutex> lock(gSink.mu);
  if (gSink.src != nullptr) gst_object_unref(gSink.src);
  gSink.src = nullptr;
}

// Runs when the factory builds a media, before it is prepared. As the media is shared, further
// clients join the existing one without another call.
void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
  GstElement* bin = gst_rtsp_media_get_element(media);
  GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "src");
  // Both lookups return references of their own; the one on the bin ends here, while the one on
  // src is passed on to gSink.
  gst_object_unref(bin);
  if (src == nullptr) return;
  // Tells the parser that each buffer holds one whole access unit with start codes, matching the
  // one buffer made per frame record.
  GstCaps* caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                                      "alignment", G_TYPE_STRING, "au", nullptr);
  // A live source stamped on arrival; a slow pipeline drops the oldest frames rather than
  // queueing without bound.
  g_object_set(src, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
               "max-bytes", static_cast<guint64>(8u << 20), "leaky-type", 2 /* downstream */, nullptr);
  gst_caps_unref(caps);
  g_signal_connect(media, "unprepared", G_CALLBACK(OnMediaUnprepared), nullptr);
  std::lock_guard<std::mutex> lock(gSink.mu);
  if (gSink.src != nullptr) gst_object_unref(gSink.src);
  gSink.src = GST_APP_SRC(src);
}

// GLib calls this from the main loop, not from the signal handler itself, so quitting the loop
// here is allowed.
gboolean OnStopSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

bool HasCamera(CCameraMngr* manager, int serverId, int camera) {
  bool found = false;
  // The walk visits every camera; the "found ||" keeps an earlier match from being overwritten by
  // later ones.
  ForEachListedCamera(manager, serverId, [&](const _CAM_INFO& c) { found = found || c.cameraId == camera; });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before ParseOptions: it removes GStreamer's own options from argv, which would
  // otherwise be refused as unknown.
  gst_init(&argc, &argv);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --server HOST:PORT [--user NAME] --serve CAMERA --port RTSPPORT "
                 "(password in $QOR_PASSWORD)\n",
                 argv[0]);
    return 2;
  }
  const char* password = std::getenv("QOR_PASSWORD");
  if (password == nullptr) password = "";

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  const std::string service = std::to_string(options.rtspPort);
  gst_rtsp_server_set_service(server, service.c_str());
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, kLaunch);
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  // Clients have to accept RTP over UDP; interleaved TCP is not offered.
  gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
  g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure), nullptr);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  // Takes over the factory's reference, which is why the factory is not unreferenced anywhere; the
  // mount points were returned with a reference that is dropped next.
  gst_rtsp_mount_points_add_factory(mounts, "/1", factory);
  g_object_unref(mounts);
  // Attaches to the default main context, so requests are answered only while the loop below runs.
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "cannot serve RTSP on port %d\n", options.rtspPort);
    return 1;
  }

  CLumora::Initialize(nullptr);
  CCameraMngr* manager = CCameraMngr::getInstance();
  _CAM_SERVER_INFO qor{};
  const int connected =
      manager->ConnectServer(options.host.c_str(), options.qorPort, options.user.c_str(), password, &qor, 2);
  int code = 0;
  CLumora* player = nullptr;
  // Login result -8 is carried on with like 0, but the cleanup disconnects only after a 0.
  if (connected != 0 && connected != -8) {
    std::fprintf(stderr, "cannot log in to %s:%d (%d)\n", options.host.c_str(), options.qorPort, connected);
    code = 1;
  } else if (!HasCamera(manager, qor.serverId, options.camera)) {
    std::fprintf(stderr, "the server has no camera %d\n", options.camera);
    code = 1;
  } else {
    player = CLumora::getInstance(kRelayPlayer);
    player->SetMode(MP_MODE_RELAY);
    player->SetCallbackFunc(OnPlayerEvent, nullptr);
    // The steps run in this order and stop at the first failure; the cleanup below still calls
    // Stop and Unload in that case.
    if (player->Load() != 0 || player->Start() != 0 ||
        manager->AssignPlayer(kRelayPlayer, options.camera) != 0) {
      std::fprintf(stderr, "cannot start camera %d\n", options.camera);
      code = 1;
    } else {
      g_unix_signal_add(SIGINT, OnStopSignal, loop);
      g_unix_signal_add(SIGTERM, OnStopSignal, loop);
      std::printf("RTSP URL: rtsp://127.0.0.1:%d/1\n", options.rtspPort);
      // Piped output is buffered in full, so without the flush a script waiting for the URL would
      // see nothing while the loop runs.
      std::fflush(stdout);
      g_main_loop_run(loop);
      manager->AssignPlayer(-1, options.camera);
    }
  }

  // Failed and normal runs both end here; player is still null if the login or the camera check
  // failed.
  if (player != nullptr) {
    player->Stop();
    player->Unload();
    CLumora::releaseInstance(kRelayPlayer);
  }
  if (connected == 0) manager->DisconnectServer(qor.serverId);
  CCameraMngr::releaseInstance();
  CLumora::UnInitialize();
  {
    std::lock_guard<std::mutex> lock(gSink.mu);
    // If a client is still connected at shutdown, the unprepared signal may not have cleared the
    // pointer, so its reference is released here.
    if (gSink.src != nullptr) gst_object_unref(gSink.src);
    gSink.src = nullptr;
  }
  std::fprintf(stderr, "frames=%llu pushed=%llu\n", static_cast<unsigned long long>(gSink.frames.load()),
               static_cast<unsigned long long>(gSink.pushed.load()));
  g_object_unref(server);
  g_main_loop_unref(loop);
  return code;
}
