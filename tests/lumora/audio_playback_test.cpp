// Decoder and renderer together, played into SDL's disk driver: what reaches the device file is
// the blocks reported to the client, in order; muted, the blocks are still reported and the
// device gets nothing but silence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "audio/AudioDecoder.h"
#include "audio/AudioRenderer.h"
#include "audio_fixture.h"

namespace {

using audiotest::Bytes;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AudioPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deviceFile_ = "/tmp/audio_playback_" + std::to_string(getpid()) + ".pcm";
    audiotest::UseSoundDriver(deviceFile_);
    decoder_.SetReceiver(&receiver_);
    decoder_.SetCallbacks(player_.Callbacks(), player_.Player());
    CMediaComponent::Link(&decoder_, &renderer_);
    ASSERT_EQ(decoder_.SendCommand(kCmdLoad, 0), kMediaOk);
    ASSERT_EQ(renderer_.SendCommand(kCmdLoad, 0), kMediaOk);
  }
  void TearDown() override { std::remove(deviceFile_.c_str()); }

  // Three blocks of A-law, each frame a different ramp of codes, one block at a time, each once
  // the one before has played (a block that waits too long for a device buffer is dropped).
  void PlayThreeBlocks(bool muted) {
    std::vector<Bytes> payloads;
    for (int f = 0; f < 45; ++f) {
      Bytes frame(160);
      for (int i = 0; i < 160; ++i) frame[i] = static_cast<uint8_t>(f * 13 + i);
      payloads.push_back(frame);
    }
    frames_ = audiotest::Frames(kAudioAlaw, payloads);
    ASSERT_EQ(decoder_.SendCommand(kCmdStart, 0), kMediaOk);
    for (size_t block = 1; block <= 3; ++block) {
      for (size_t f = (block - 1) * 15; f < block * 15; ++f)
        ASSERT_EQ(decoder_.EmptyThisBuffer(frames_[f]->Buffer()), kMediaOk);
      ASSERT_TRUE(audiotest::WaitUntil([&] {
        const CAudioRenderer::Counts c = renderer_.GetCounts();
        return player_.Count() == block && (muted || (c.written == block && c.queuedAtDevice == 0));
      }));
    }
  }
  // Stops both; the device file is complete once the device is closed.
  Bytes StopAndReadDevice() {
    decoder_.SendCommand(kCmdStop, 0);
    renderer_.SendCommand(kCmdStop, 0);
    return ReadAll(deviceFile_);
  }

  std::string deviceFile_;
  audiotest::Upstream receiver_;
  audiotest::Reported player_;
  CAudioDecoder decoder_;
  CAudioRenderer renderer_;
  std::vector<std::unique_ptr<audiotest::Frame>> frames_;
};

TEST_F(AudioPlaybackTest, TheDevicePlaysTheReportedBlocksInOrder) {
  PlayThreeBlocks(false);
  ASSERT_TRUE(audiotest::WaitUntil([this] { return renderer_.GetCounts().queuedAtDevice == 0; }))
      << "all three blocks played";
  const Bytes played = StopAndReadDevice();
  EXPECT_EQ(renderer_.GetCounts().dropped, 0u);
  EXPECT_EQ(decoder_.BlocksOut(), 0);

  // Silence may come before, between and after blocks; the blocks themselves come whole.
  auto at = played.begin();
  for (const auto& block : player_.Blocks()) {
    at = std::search(at, played.end(), block.pcm.begin(), block.pcm.end());
    ASSERT_NE(at, played.end()) << "block missing or out of order";
    at += static_cast<std::ptrdiff_t>(block.pcm.size());
  }
  const size_t nonSilent = static_cast<size_t>(std::count_if(played.begin(), played.end(), [](uint8_t b) { return b != 0; }));
  size_t blockNonSilent = 0;
  for (const auto& block : player_.Blocks())
    blockNonSilent += static_cast<size_t>(std::count_if(block.pcm.begin(), block.pcm.end(), [](uint8_t b) { return b != 0; }));
  EXPECT_EQ(nonSilent, blockNonSilent) << "nothing but the blocks and silence";
}

TEST_F(AudioPlaybackTest, MutedTheBlocksAreReportedAndNothingReachesTheDevice) {
  decoder_.SetMute(true);
  PlayThreeBlocks(true);
  EXPECT_EQ(player_.Blocks()[0].pcm.size(), 4800u);
  ASSERT_TRUE(audiotest::WaitUntil([this] { return decoder_.BlocksOut() == 0; })) << "blocks freed";
  const Bytes played = StopAndReadDevice();
  EXPECT_EQ(renderer_.GetCounts().written, 0u);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
