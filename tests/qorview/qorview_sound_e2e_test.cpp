// qorview's sound and push-to-talk under Xvfb, against the simulator program: the focused tile
// plays its camera's A-law tone into SDL's disk driver, and holding T (pressed with xdotool)
// sends speech from SDL's disk capture to the camera, with the "talking" mark on the tile while
// the key is held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GridLayout.h"
#include "testsupport/child_process.h"
#include "testsupport/ffmpeg_image.h"
#include "testsupport/files.h"
#include "testsupport/qor_server_process.h"
#include "testsupport/speech.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

std::string ServerConfig() {
  return R"({"server": {"name": "sound test", "state": 0, "bind": "127.0.0.1", "controlPort": 0, "infoPort": 0},
    "users": [{"name": "admin", "password": "sound-pass"}],
    "groups": [{"id": 1, "name": "all", "desc": "", "state": 0}],
    "cameras": [{"id": 1, "group": 1, "ip": "127.0.0.1", "name": "cam 1", "desc": "", "extInfo": 0, "state": 0,
      "channels": [{"id": 0, "name": "main", "codec": "h264", "resolution": "352x288", "fps": 25,
      "bitrateKbps": 256, "keyFrameInterval": 25, "source": "encoder", "audio": {"codec": "g711a"}}]}]})";
}

// The viewer runs 9 s; the screenshots come at 2, 4, 6 and 8 s; T is held from about 2.5 s to
// 6.5 s of the viewer's run, so the 4 s screenshot falls inside and the 8 s one after it.
std::string PushToTalkScript(const std::string& viewerCommand) {
  return viewerCommand + R"( &
viewer=$!
sleep 2.5
window=$(xdotool search --sync --name qorview | head -1)
xdotool windowfocus --sync "$window"
xdotool keydown t
sleep 4
xdotool keyup t
wait $viewer
)";
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// The screenshot as RGB, decoded by ffmpeg.
bool ReadRgb(const std::string& png, std::vector<uint8_t>* rgb, std::string* error) {
  std::string bytes;
  if (!testsupport::DecodeImageWithFfmpeg(png, "rgb24", &bytes, error)) return false;
  if (bytes.size() != static_cast<size_t>(kWindowWidth * kWindowHeight * 3)) {
    *error = png + ": not a " + std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + " picture";
    return false;
  }
  rgb->assign(bytes.begin(), bytes.end());
  return true;
}

// Pixels of the caption in the talking mark's red.
int TalkingPixels(const std::vector<uint8_t>& rgb, const qorview::TileRect& caption) {
  int count = 0;
  for (int y = caption.y; y < caption.y + caption.height; ++y) {
    for (int x = caption.x; x < caption.x + caption.width; ++x) {
      const uint8_t* p = &rgb[static_cast<size_t>((y * kWindowWidth + x) * 3)];
      if (p[0] > 180 && p[1] < 60 && p[2] < 60) ++count;
    }
  }
  return count;
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST(QorviewSound, TheFocusedTilePlaysItsCameraAndHoldingTTalksToIt) {
  if (!testsupport::SpeechToolsPresent()) GTEST_SKIP() << "espeak-ng and sox make the microphone's speech";
  testsupport::TempDir dir("qorview-sound");
  std::string error;
  const std::vector<int16_t> speech = testsupport::RenderSpeech("one two three four five six seven", &error);
  ASSERT_FALSE(speech.empty()) << error;
  ASSERT_TRUE(testsupport::WriteFile(
      dir.File("mic.raw"), std::string(reinterpret_cast<const char*>(speech.data()), speech.size() * 2)));
  ASSERT_TRUE(testsupport::WriteFile(dir.File("password"), "sound-pass\n"));

  testsupport::QorServerProcess server(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  ASSERT_TRUE(server.Start(ServerConfig(), &error)) << error;

  const std::string shot = dir.File("shot.png");
  const std::string viewer = Quoted(QORVIEW_EXE) + " --server 127.0.0.1:" + std::to_string(server.controlPort) +
                             " --password-file " + Quoted(dir.File("password")) + " --cameras 1 --size " +
                             std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) +
                             " --seconds 9 --screenshot " + Quoted(shot) + " --screenshot-every 2";
  testsupport::ChildProcess run;
  testsupport::ChildOptions o;
  o.argv = {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "bash", "-c", PushToTalkScript(viewer)};
  o.outputPath = dir.File("qorview.log");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // As in the other viewer test: the X server's GL driver leaves allocations no stack can name.
  o.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
           {"SDL_AUDIODRIVER", "disk"},
           {"SDL_DISKAUDIOFILE", dir.File("speaker.raw")},
           {"SDL_DISKAUDIOFILEIN", dir.File("mic.raw")}};
  ASSERT_TRUE(run.Start(o, &error)) << error;
  ASSERT_TRUE(run.WaitForExit(90s)) << run.Tail();
  ASSERT_EQ(run.ExitStatus(), 0) << run.Tail(20);
  EXPECT_NE(run.Output().find("sound_blocks="), std::string::npos) << run.Tail();

  // The camera's tone reached the speaker.
  const std::vector<int16_t> played = Samples(testsupport::ReadFile(dir.File("speaker.raw")));
  ASSERT_GT(played.size(), 8000u) << "less than a second reached the speaker";
  EXPECT_GT(testsupport::Rms(played.data(), played.size()), 1000.0);

  // The held key's speech reached the camera: AMR frames, decoded by the simulator to sound.
  const std::string heard = server.Admin("talkback 1 0 wav " + dir.File("heard.wav"));
  ASSERT_EQ(heard.rfind("OK ", 0), 0u) << heard;
  const int heardSamples = std::atoi(heard.c_str() + 3);
  EXPECT_GT(heardSamples, 8000) << "less than a second of talkback: " << heard;
  const std::string wav = testsupport::ReadFile(dir.File("heard.wav"));
  ASSERT_GT(wav.size(), 44u);
  const std::vector<int16_t> heardPcm = Samples(wav.substr(44));
  EXPECT_GT(testsupport::Rms(heardPcm.data(), heardPcm.size()), testsupport::Rms(speech.data(), speech.size()) / 4);

  // The mark shows while T is held and is gone after.
  const qorview::TileRect caption = qorview::LayoutGrid(1, kWindowWidth, kWindowHeight)[0].caption;
  std::vector<uint8_t> during, after;
  ASSERT_TRUE(ReadRgb(dir.File("shot-2.png"), &during, &error)) << error;
  ASSERT_TRUE(ReadRgb(dir.File("shot-4.png"), &after, &error)) << error;
  EXPECT_GT(TalkingPixels(during, caption), 100) << "no talking mark at 4 s";
  EXPECT_EQ(TalkingPixels(after, caption), 0) << "the talking mark stayed after the key was released";
}

}  // namespace
