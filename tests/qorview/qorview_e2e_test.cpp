// qorview against the simulator program under Xvfb: four live tiles, screenshots on the way,
// the frame numbers the cameras burn into their pictures read back from the screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GridLayout.h"
#include "media/TestPattern.h"

#include <sys/stat.h>
#include "testsupport/child_process.h"
#include "testsupport/ffmpeg_image.h"
#include "testsupport/files.h"
#include "testsupport/qor_server_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kPictureWidth = 352;
constexpr int kPictureHeight = 288;
constexpr int kCameras = 4;

std::string CameraJson(int id, const std::string& referenceDir) {
  return R"({"id": )" + std::to_string(id) + R"(, "group": 1, "ip": "127.0.0.1", "name": "cam )" + std::to_string(id) +
         R"(", "desc": "", "extInfo": 0, "state": 0, "channels": [{"id": 0, "name": "main", "codec": "h264",
         "resolution": "352x288", "fps": 25, "bitrateKbps": 512, "keyFrameInterval": 25, "source": "encoder",
         "reference": ")" + referenceDir + R"(", "audio": {"codec": "none"}}]})";
}

std::string ServerConfig(const std::string& referenceDir) {
  std::string cameras;
  for (int id = 1; id <= kCameras; ++id) cameras += (id > 1 ? "," : "") + CameraJson(id, referenceDir);
  return R"({"server": {"name": "viewer test", "state": 0, "bind": "127.0.0.1", "controlPort": 0, "infoPort": 0},
    "users": [{"name": "admin", "password": "viewer-pass"}],
    "groups": [{"id": 1, "name": "all", "desc": "", "state": 0}],
    "cameras": [)" + cameras + "]}";
}

// The screenshot's luma, decoded by ffmpeg.
bool ReadGray(const std::string& png, std::vector<uint8_t>* gray, std::string* error) {
  std::string bytes;
  if (!testsupport::DecodeImageWithFfmpeg(png, "gray", &bytes, error)) return false;
  if (bytes.size() != static_cast<size_t>(kWindowWidth * kWindowHeight)) {
    *error = png + ": not a " + std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + " picture";
    return false;
  }
  gray->assign(bytes.begin(), bytes.end());
  return true;
}

// Where a picture of the camera's size lands in a tile with auto-scale, worked out from the
// rule (the ratio of the longer side decides; the other side is centred).
qorview::TileRect AutoScaled(const qorview::TileRect& range) {
  const float a = static_cast<float>(kPictureWidth) / static_cast<float>(range.width);
  const float b = static_cast<float>(kPictureHeight) / static_cast<float>(range.height);
  qorview::TileRect out = range;
  if (std::fabs(a - b) > 0.01f) {
    if (a > b) {
      out.height = static_cast<int>(kPictureHeight / a);
      out.y = range.y + (range.height - out.height) / 2;
    } else {
      out.width = static_cast<int>(kPictureWidth / b);
      out.x = range.x + (range.width - out.width) / 2;
    }
  }
  return out;
}

// The number the camera burnt into the tile's picture, read after scaling the shown picture back
// to the camera's size; false when it cannot be read.
bool ReadTileNumber(const std::vector<uint8_t>& gray, const qorview::TileRect& shown, uint32_t* number) {
  std::vector<uint8_t> picture(static_cast<size_t>(kPictureWidth * kPictureHeight));
  for (int y = 0; y < kPictureHeight; ++y) {
    const int sy = shown.y + (y * shown.height + shown.height / 2) / kPictureHeight;
    for (int x = 0; x < kPictureWidth; ++x) {
      const int sx = shown.x + (x * shown.width + shown.width / 2) / kPictureWidth;
      picture[static_cast<size_t>(y * kPictureWidth + x)] = gray[static_cast<size_t>(sy * kWindowWidth + sx)];
    }
  }
  return qorsim::ReadTestPatternNumber(picture.data(), kPictureWidth, kPictureWidth, kPictureHeight, number);
}

// Frame numbers each camera sent, from the simulator's reference records.
std::set<uint32_t> SentNumbers(const std::string& referenceDir, int camera) {
  std::set<uint32_t> numbers;
  for (int stream = 0; stream < 8; ++stream) {
    std::ifstream in(referenceDir + "/cam" + std::to_string(camera) + "-ch0-s" + std::to_string(stream) + ".frames.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind;
      uint64_t index = 0, number = 0;
      if (fields >> kind >> index >> number && kind == "V") numbers.insert(static_cast<uint32_t>(number));
    }
  }
  return numbers;
}

TEST(QorviewE2e, FourLiveTilesShowTheCamerasFrameNumbersAdvancing) {
  testsupport::TempDir dir("qorview-e2e");
  const std::string reference = dir.File("reference");
  ASSERT_EQ(::mkdir(reference.c_str(), 0755), 0);
  testsupport::QorServerProcess server(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  std::string error;
  ASSERT_TRUE(server.Start(ServerConfig(reference), &error)) << error;
  ASSERT_TRUE(testsupport::WriteFile(dir.File("password"), "viewer-pass\n"));

  const std::string shot = dir.File("shot.png");
  testsupport::ChildProcess viewer;
  testsupport::ChildOptions o;
  o.argv = {"xvfb-run", "-a", "-s", "-screen 0 1600x900x24", QORVIEW_EXE, "--server",
            "127.0.0.1:" + std::to_string(server.controlPort), "--password-file", dir.File("password"), "--grid",
            "2x2", "--cameras", "1,2,3,4", "--size", "1280x720", "--seconds", "10", "--screenshot", shot,
            "--screenshot-every", "4"};
  o.outputPath = dir.File("qorview.log");
  // Under the sanitizers: the X server's GL driver is unloaded at exit with allocations of its
  // own that no stack can name, so leak checks of this program are left to the unit tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}};
  ASSERT_TRUE(viewer.Start(o, &error)) << error;
  ASSERT_TRUE(viewer.WaitForExit(60s)) << viewer.Tail();
  ASSERT_EQ(viewer.ExitStatus(), 0) << viewer.Tail(20);

  std::vector<uint8_t> first, second;
  ASSERT_TRUE(ReadGray(dir.File("shot-1.png"), &first, &error)) << error << viewer.Tail();
  ASSERT_TRUE(ReadGray(dir.File("shot-2.png"), &second, &error)) << error;
  const auto tiles = qorview::LayoutGrid(2, kWindowWidth, kWindowHeight);
  for (int t = 0; t < kCameras; ++t) {
    const qorview::TileRect shown = AutoScaled(tiles[static_cast<size_t>(t)].picture);
    uint32_t n1 = 0, n2 = 0;
    ASSERT_TRUE(ReadTileNumber(first, shown, &n1)) << "tile " << t + 1 << " at 4 s";
    ASSERT_TRUE(ReadTileNumber(second, shown, &n2)) << "tile " << t + 1 << " at 8 s";
    // Four seconds at 25 frames/s apart, with room for a loaded machine.
    EXPECT_GT(n2, n1 + 40) << "tile " << t + 1;
    EXPECT_LT(n2, n1 + 160) << "tile " << t + 1;
    const std::set<uint32_t> sent = SentNumbers(reference, t + 1);
    EXPECT_TRUE(sent.count(n1) && sent.count(n2)) << "tile " << t + 1 << " shows frames " << n1 << ", " << n2
                                                  << " that camera " << t + 1 << " did not send";
  }
}

}  // namespace
