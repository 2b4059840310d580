// The engine's decoding end to end: `qorcli decode` plays simulated H.264, H.265 and JPEG cameras
// through the camera manager and a player without output. Its pictures are compared, picture by
// picture (matched by their burnt-in numbers), with what ffmpeg (H.264, H.265) or djpeg and the
// studio-range rule (JPEG) make of the frames `qorcli relay` wrote from the same cameras. A second
// run switches a camera's resolution and codec through the simulator's script port while decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../qorserver/src/media/TestPattern.h"
#include "../qorserver/camera_test_support.h"
#include "qorserver/Simulator.h"
#include "testsupport/files.h"
#include "testsupport/jpeg_reference.h"
#include "testsupport/qor_server_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Size {
  int width, height;
  size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
};

// The burnt-in number of an I420 picture; -1 when it cannot be read at this size.
int64_t NumberOf(const uint8_t* picture, Size s) {
  uint32_t n = 0;
  return qorsim::ReadTestPatternNumber(picture, s.width, s.width, s.height, &n) ? int64_t{n} : -1;
}

// Pictures of one size, one after another, by their numbers.
std::map<int64_t, Bytes> ByNumber(const std::string& raw, Size s) {
  std::map<int64_t, Bytes> out;
  for (size_t at = 0; at + s.Bytes() <= raw.size(); at += s.Bytes()) {
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data() + at);
    out.emplace(NumberOf(p, s), Bytes(p, p + s.Bytes()));
  }
  return out;
}

std::string Qorcli(uint16_t port, const std::string& command) {
  return camtest::Run("QOR_PASSWORD=secret " QORCLI_EXE " --server 127.0.0.1:" + std::to_string(port) + " " +
                      command + " 2>&1");
}

// What ffmpeg decodes from the relayed Annex B stream.
std::map<int64_t, Bytes> FfmpegReference(const std::string& relayed, bool hevc, Size s) {
  const std::string yuv = relayed + ".ffmpeg.yuv";
  camtest::Run(std::string("ffmpeg -v quiet -y -f ") + (hevc ? "hevc" : "h264") + " -i " + relayed +
               " -vsync passthrough -f rawvideo -pix_fmt yuv420p " + yuv);
  return ByNumber(testsupport::ReadFile(yuv), s);
}

// djpeg and the studio-range rule on each relayed JPEG frame (each begins FF D8 FF).
std::map<int64_t, Bytes> JpegReference(const std::string& relayed, Size s) {
  const std::string all = testsupport::ReadFile(relayed);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= all.size(); ++i) {
    if (static_cast<uint8_t>(all[i]) == 0xFF && static_cast<uint8_t>(all[i + 1]) == 0xD8 &&
        static_cast<uint8_t>(all[i + 2]) == 0xFF)
      starts.push_back(i);
  }
  std::map<int64_t, Bytes> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : all.size();
    const Bytes jpeg(all.begin() + static_cast<std::ptrdiff_t>(starts[k]), all.begin() + static_cast<std::ptrdiff_t>(end));
    const testsupport::RgbPicture rgb = testsupport::DjpegPicture(jpeg);
    if (rgb.width != s.width || rgb.height != s.height) continue;
    Bytes picture = testsupport::StudioRangeI420(rgb);
    out.emplace(NumberOf(picture.data(), s), std::move(picture));
  }
  return out;
}

TEST(DecodeTest, DecodedPicturesEqualTheOutsideDecodersPicturesOfTheRelayedFrames) {
  struct Camera {
    const char* name;
    int channel;
    qorsim::VideoCodec codec;
  };
  const Camera cameras[] = {{"H.264", 0, qorsim::VideoCodec::kH264},
                            {"H.265", 1, qorsim::VideoCodec::kH265},
                            {"JPEG", 2, qorsim::VideoCodec::kJpeg}};
  const Size size{352, 288};
  std::vector<qorsim::ChannelConfig> channels;
  for (const Camera& c : cameras)
    channels.push_back(camtest::Channel(c.channel, c.codec, 3, c.codec == qorsim::VideoCodec::kJpeg ? 3000 : 512));
  qorsim::Simulator sim(camtest::OneCameraConfig(channels));
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  testsupport::TempDir dir("decode_e2e");

  // Each camera relayed and decoded at once, each run its own qorcli process and stream. A
  // camera's frames are made from their numbers, the same in every stream.
  constexpr int kSeconds = 8;
  std::vector<std::string> summaries(2 * std::size(cameras));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(cameras); ++i) {
    const std::string channel = "10:" + std::to_string(cameras[i].channel);
    const std::string seconds = " --seconds " + std::to_string(kSeconds);
    runs.emplace_back([&, i, channel, seconds] {
      summaries[2 * i] = Qorcli(sim.ControlPort(), "relay " + channel + seconds + " --video-out " +
                                                       dir.File("relay" + std::to_string(i)));
    });
    runs.emplace_back([&, i, channel, seconds] {
      summaries[2 * i + 1] = Qorcli(sim.ControlPort(), "decode " + channel + seconds + " --yuv-out " +
                                                           dir.File("decode" + std::to_string(i)));
    });
  }
  for (auto& t : runs) t.join();
  sim.Stop();

  for (size_t i = 0; i < std::size(cameras); ++i) {
    const Camera& c = cameras[i];
    SCOPED_TRACE(c.name);
    std::printf("[ info ] %s: relay %s         decode %s", c.name, summaries[2 * i].c_str(),
                summaries[2 * i + 1].c_str());
    const std::string decodeSummary = summaries[2 * i + 1];
    ASSERT_EQ(0u, decodeSummary.rfind("frames=", 0)) << decodeSummary;
    unsigned long long frames = 0, lost = 0;
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(decodeSummary.c_str(), "frames=%llu width=%d height=%d lost=%llu", &frames, &w, &h, &lost), 4)
        << decodeSummary;
    EXPECT_EQ(w, size.width);
    EXPECT_EQ(h, size.height);
    EXPECT_EQ(lost, 0u);

    const std::string decoded = testsupport::ReadFile(dir.File("decode" + std::to_string(i)));
    ASSERT_EQ(decoded.size(), frames * size.Bytes()) << "the file holds exactly the pictures counted";
    ASSERT_GT(frames, static_cast<unsigned long long>(kSeconds * 25 / 2)) << "the camera streamed";
    const std::string relayed = dir.File("relay" + std::to_string(i));
    const std::map<int64_t, Bytes> reference = c.codec == qorsim::VideoCodec::kJpeg
                                                   ? JpegReference(relayed, size)
                                                   : FfmpegReference(relayed, c.codec == qorsim::VideoCodec::kH265, size);
    ASSERT_GT(reference.size(), static_cast<size_t>(kSeconds * 25 / 2)) << "the relayed frames decode";
    int64_t previous = -1;
    size_t compared = 0;
    for (size_t at = 0; at < decoded.size(); at += size.Bytes()) {
      const auto* p = reinterpret_cast<const uint8_t*>(decoded.data() + at);
      const int64_t n = NumberOf(p, size);
      ASSERT_GE(n, 0) << "picture " << at / size.Bytes() << " shows its number";
      EXPECT_EQ(n, previous + 1) << "pictures come in order, none missing";
      previous = n;
      const auto ref = reference.find(n);
      if (ref == reference.end()) continue;  // the relay run stopped earlier
      ++compared;
      ASSERT_TRUE(ref->second == Bytes(p, p + size.Bytes())) << "picture number " << n;
    }
    EXPECT_GE(compared, static_cast<size_t>(kSeconds * 25 / 2)) << "most pictures compared";
  }
}

TEST(DecodeTest, ResolutionAndCodecSwitchesMidStreamGivePicturesOfTheNewSize) {
  testsupport::QorServerProcess server(testsupport::ProgramFrom("QOR_SERVER", QOR_SERVER_EXE));
  std::string error;
  ASSERT_TRUE(server.Start(R"({"users": [{"name": "admin", "password": "secret"}],
      "groups": [{"id": 1, "name": "G"}],
      "cameras": [{"id": 10, "group": 1, "name": "Cam", "channels": [
        {"id": 0, "name": "main", "codec": "h264", "resolution": "352x288", "fps": 25, "bitrateKbps": 1500}]}]})",
                           &error))
      << error;
  testsupport::TempDir dir("decode_switch");
  const std::string out = dir.File("switch.yuv");
  std::string summary;
  std::thread run([&] {
    summary = Qorcli(static_cast<uint16_t>(server.controlPort), "decode 10:0 --seconds 17 --yuv-out " + out);
  });
  // Each change restarts the camera's encoder with a key frame; frame numbers go on.
  const char* changes[] = {"camera 10 0 resolution 704x576", "camera 10 0 codec h265", "camera 10 0 codec jpeg",
                           "camera 10 0 resolution 1280x720", "camera 10 0 codec h264"};
  std::this_thread::sleep_for(std::chrono::seconds(4));
  for (const char* change : changes) {
    EXPECT_EQ(0u, server.Admin(change).rfind("OK", 0)) << change;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  run.join();
  server.Stop();

  std::printf("[ info ] %s", summary.c_str());
  unsigned long long frames = 0, lost = 0;
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "frames=%llu width=%d height=%d lost=%llu", &frames, &w, &h, &lost), 4)
      << summary;
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  // Walk the file: each picture is read at the size of the one before it, or else at the next
  // size of the run; it must show a number above the last one. A picture written at a stale size
  // shows none.
  const Size sizes[] = {{352, 288}, {704, 576}, {1280, 720}};
  const std::string decoded = testsupport::ReadFile(out);
  size_t at = 0, pictures = 0, current = 0;
  int64_t previous = -1;
  std::vector<size_t> perSize(std::size(sizes), 0);
  while (at < decoded.size()) {
    bool found = false;
    for (size_t k = current; k < std::size(sizes) && !found; ++k) {
      if (at + sizes[k].Bytes() > decoded.size()) continue;
      const int64_t n = NumberOf(reinterpret_cast<const uint8_t*>(decoded.data() + at), sizes[k]);
      if (n <= previous) continue;
      found = true;
      current = k;
      previous = n;
    }
    ASSERT_TRUE(found) << "picture " << pictures << " (byte " << at << ") shows a later number at "
                       << sizes[current].width << "x" << sizes[current].height << " or a later size";
    at += sizes[current].Bytes();
    ++perSize[current];
    ++pictures;
  }
  EXPECT_EQ(pictures, frames);
  for (size_t k = 0; k < std::size(sizes); ++k)
    EXPECT_GE(perSize[k], 25u) << sizes[k].width << "x" << sizes[k].height << " was shown";
}

}  // namespace
