// The engine end to end: `qorcli relay` plays simulated H.264 cameras through the camera manager and
// a relay-mode player, over UDP and TCP, clean and through loss (Reed-Solomon parity), lost pieces
// (XOR parity), reordering and loss beyond repair. Its output is decoded by ffmpeg and every picture's
// burnt-in number is compared with the camera's reference record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "../../qorserver/src/media/TestPattern.h"
#include "../qorserver/camera_test_support.h"
#include "qorserver/Simulator.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr int kKeyInterval = 25;

using camtest::ReadFile;

using SentFrame = camtest::RefFrame;

// Where each sent frame stands in the relay's output (-1: not relayed): the output is walked frame
// by frame, each matched by length and checksum against the next sent frame that fits, so every
// relayed frame is byte-identical to one the camera sent.
std::vector<int64_t> RelayedOffsets(const std::vector<uint8_t>& relayed, const std::vector<SentFrame>& sent) {
  std::vector<int64_t> offsets(sent.size(), -1);
  size_t at = 0;
  for (size_t i = 0; i < sent.size() && at < relayed.size(); ++i) {
    if (at + sent[i].length > relayed.size()) continue;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, relayed.data() + at, static_cast<uInt>(sent[i].length)));
    if (crc != sent[i].crc) continue;
    offsets[i] = static_cast<int64_t>(at);
    at += sent[i].length;
  }
  EXPECT_EQ(relayed.size(), at) << "the relayed bytes are whole sent frames";
  return offsets;
}

// The burnt-in number of every picture ffmpeg decodes from file; -1 for one it cannot read.
std::vector<int64_t> DecodedNumbers(const std::string& file) {
  const std::string gray = file + ".gray";
  // One picture per frame in the file: no frames dropped or repeated for a constant rate.
  camtest::Run("ffmpeg -v quiet -y -i " + file + " -vsync passthrough -f rawvideo -pix_fmt gray " + gray);
  const std::vector<uint8_t> pixels = ReadFile(gray);
  const size_t size = static_cast<size_t>(kWidth) * kHeight;
  std::vector<int64_t> out;
  for (size_t at = 0; at + size <= pixels.size(); at += size) {
    uint32_t n = 0;
    out.push_back(qorsim::ReadTestPatternNumber(pixels.data() + at, kWidth, kWidth, kHeight, &n) ? int64_t{n}
                                                                                                 : -1);
  }
  return out;
}

struct Scenario {
  const char* name;
  int camera, channel;
  bool tcp;
  qorsim::FaultSettings faults;
  bool xorParity;
  int rsParity;
  bool beyondRepair;  // frames will be missing
};

qorsim::FaultSettings Faults(double loss, double pieceLoss, double reorder, int window, double frameLoss) {
  qorsim::FaultSettings f;
  f.lossPercent = loss;
  f.pieceLossPercent = pieceLoss;
  f.reorderPercent = reorder;
  f.reorderWindowMs = window;
  f.frameLossPercent = frameLoss;
  f.seed = 11;
  return f;
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = camtest::TempDir("relay"); }

  qorsim::ChannelConfig Channel(const Scenario& s) const {
    qorsim::ChannelConfig ch;
    ch.id = s.channel;
    ch.name = s.name;
    ch.codec = qorsim::VideoCodec::kH264;
    qorsim::SetResolutionClass(&ch, 3);
    ch.fps = 25;
    ch.bitrateKbps = 512;
    ch.keyFrameInterval = kKeyInterval;
    ch.xorParity = s.xorParity;
    ch.rsParity = s.rsParity;
    ch.faults = s.faults;
    ch.referenceDir = dir_;
    return ch;
  }

  std::string dir_;
};

TEST_F(RelayTest, RelayedFramesDecodeToTheFramesTheCameraSent) {
  const Scenario scenarios[] = {
      {"clean over UDP", 10, 0, false, {}, false, 0, false},
      {"clean over TCP", 10, 1, true, {}, false, 0, false},
      {"5 % loss, RS parity", 10, 2, false, Faults(5, 0, 0, 0, 0), false, 5, false},
      {"20 % of frames lose a piece, XOR parity", 10, 3, false, Faults(0, 20, 0, 0, 0), true, 0, false},
      {"reordering within 50 ms", 11, 0, false, Faults(0, 0, 30, 50, 0), false, 0, false},
      {"whole frames lost", 11, 1, false, Faults(0, 0, 0, 0, 4), false, 0, true},
  };
  qorsim::SimConfig cfg;
  cfg.users = {{"admin", "secret"}};
  cfg.groups = {{1, "G", "", 0}};
  for (int id : {10, 11}) {
    qorsim::CameraConfig cam;
    cam.id = id;
    cam.groupId = 1;
    cam.name = "Cam" + std::to_string(id);
    for (const Scenario& s : scenarios) {
      if (s.camera == id) cam.channels.push_back(Channel(s));
    }
    cfg.cameras.push_back(cam);
  }
  qorsim::Simulator sim(cfg);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  // Every scenario is its own qorcli process (its own engine), all at once.
  constexpr int kSeconds = 20;
  std::vector<std::string> outputs(std::size(scenarios)), summaries(std::size(scenarios));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    runs.emplace_back([&, i] {
      const Scenario& s = scenarios[i];
      outputs[i] = dir_ + "/relay" + std::to_string(i) + ".h264";
      summaries[i] = camtest::Run(
          "QOR_PASSWORD=secret " QORCLI_EXE " --server 127.0.0.1:" + std::to_string(sim.ControlPort()) +
          " --transport " + (s.tcp ? "tcp" : "udp") + " relay " + std::to_string(s.camera) + ":" +
          std::to_string(s.channel) + " --seconds " + std::to_string(kSeconds) + " --video-out " +
          outputs[i] + " 2>&1");
    });
  }
  for (auto& t : runs) t.join();
  std::vector<qorsim::StreamInfo> streams = sim.Streams();
  sim.Stop();

  for (size_t i = 0; i < std::size(scenarios); ++i) {
    const Scenario& s = scenarios[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(0u, summaries[i].rfind("frames=", 0)) << summaries[i];
    std::string base;
    for (const auto& st : streams) {
      if (st.channelWord == qorsim::ChannelWord(s.camera, s.channel)) base = st.referenceBase;
    }
    ASSERT_FALSE(base.empty());
    const std::vector<SentFrame> sent = camtest::ReadFrameList(base + ".frames.txt");
    const std::vector<uint8_t> relayed = ReadFile(outputs[i]);
    const std::vector<int64_t> offsets = RelayedOffsets(relayed, sent);
    ASSERT_GT(sent.size(), static_cast<size_t>(kSeconds * 25 / 2)) << "the camera streamed";
    std::printf("[ info ] %s: %s", s.name, summaries[i].c_str());
    size_t releasedCount = 0, lastReleased = 0;
    for (size_t f = 0; f < sent.size(); ++f) {
      if (offsets[f] < 0) continue;
      ++releasedCount;
      lastReleased = f;
    }
    if (!s.beyondRepair) {
      // Every frame up to the last one released (the rest was still in the jitter buffer), and
      // ffmpeg decodes them to the pictures the camera drew.
      EXPECT_EQ(releasedCount, lastReleased + 1) << "no frame missing";
      EXPECT_GE(releasedCount + 25, sent.size()) << "at most a second of frames still queued at the end";
      const std::vector<int64_t> got = DecodedNumbers(outputs[i]);
      ASSERT_EQ(releasedCount, got.size()) << "one picture per relayed frame";
      for (size_t f = 0; f < got.size(); ++f) ASSERT_EQ(int64_t{sent[f].number}, got[f]) << "picture " << f;
      continue;
    }
    // Frames are missing; the pictures that depend on a lost one are broken. From the next key
    // frame on the stream is whole again: each run from such a key frame to the next loss decodes
    // on its own to exactly the frames the camera drew.
    EXPECT_LT(releasedCount, lastReleased + 1) << "frames were lost";
    int runsChecked = 0;
    for (size_t f = 1; f <= lastReleased && runsChecked < 6; ++f) {
      if (offsets[f - 1] >= 0 || offsets[f] < 0) continue;  // f follows a loss
      size_t key = f;
      while (key <= lastReleased && !(sent[key].key && offsets[key] >= 0)) ++key;
      size_t end = key;
      while (end <= lastReleased && offsets[end] >= 0) ++end;
      if (key > lastReleased || end - key < 3) continue;
      const std::string run = outputs[i] + ".run" + std::to_string(runsChecked) + ".h264";
      {
        std::ofstream out(run, std::ios::binary);
        const int64_t from = offsets[key];
        const int64_t to = end <= lastReleased ? offsets[end - 1] + static_cast<int64_t>(sent[end - 1].length)
                                               : static_cast<int64_t>(relayed.size());
        out.write(reinterpret_cast<const char*>(relayed.data() + from), to - from);
      }
      const std::vector<int64_t> got = DecodedNumbers(run);
      ASSERT_EQ(end - key, got.size()) << "run from frame " << sent[key].number;
      for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(int64_t{sent[key + k].number}, got[k]);
      ++runsChecked;
      f = end;
    }
    EXPECT_GT(runsChecked, 0) << "the stream resumed after a loss";
  }
}

}  // namespace
