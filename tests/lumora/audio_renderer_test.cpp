// The audio renderer against a held device (its two buffers stay busy): waiting blocks beyond
// three and a backlog that lasts are dropped oldest first; stop gives blocks back; a new format
// reopens the device.
#include "audio/AudioRenderer.h"

#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "platform/wave_out.h"

namespace {

using audiotest::Bytes;

// Each Run is one start command, and the tests read the counts and the returned list straight
// after it. decoder_ sits upstream only to record which blocks the renderer hands back, and in
// what order.
class AudioRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audiotest::UseSoundDriver();
    // While held, the device never finishes a block, so queuedAtDevice does not fall by itself and
    // no result depends on playing time.
    plat::SetWaveOutHeldForTest(true);
    CMediaComponent::Link(&decoder_, &renderer_);
    ASSERT_EQ(renderer_.SendCommand(kCmdLoad, 0), kMediaOk);
  }
  void TearDown() override {
    renderer_.SendCommand(kCmdStop, 0);
    // The hold belongs to the platform layer, not to this fixture, so it would carry over into
    // later tests if left on.
    plat::SetWaveOutHeldForTest(false);
  }

  // n blocks of 4800 bytes, each filled with its number.
  std::vector<MediaBuffer*> Blocks(int n) {
    std::vector<MediaBuffer*> out;
    for (int i = 0; i < n; ++i) {
      // The fill value is taken before buffers_ grows, so numbering runs on across calls:
      // Blocks(2) fills 0 and 1, a following Blocks(6) fills 2 to 7. Both vectors hold unique_ptr,
      // so earlier addresses survive their growth.
      auto& data = data_.emplace_back(std::make_unique<Bytes>(4800, static_cast<uint8_t>(buffers_.size())));
      auto& b = buffers_.emplace_back(std::make_unique<MediaBuffer>());
      b->data = data->data();
      b->capacity = b->length = 4800;
      out.push_back(b.get());
    }
    return out;
  }
  void Queue(const std::vector<MediaBuffer*>& blocks) {
    for (MediaBuffer* b : blocks) ASSERT_EQ(renderer_.EmptyThisBuffer(b), kMediaOk);
  }
  void Run() { ASSERT_EQ(renderer_.SendCommand(kCmdStart, 0), kMediaOk); }

  audiotest::Upstream decoder_;
  CAudioRenderer renderer_;
  std::vector<std::unique_ptr<Bytes>> data_;
  std::vector<std::unique_ptr<MediaBuffer>> buffers_;
};

TEST_F(AudioRendererTest, SixBlocksWaitingWithBothBuffersBusyLoseTheThreeOldest) {
  const auto playing = Blocks(2);
  Queue(playing);
  Run();
  EXPECT_EQ(renderer_.GetCounts().written, 2u);
  EXPECT_EQ(renderer_.GetCounts().queuedAtDevice, 2);
  EXPECT_EQ(decoder_.returned, playing) << "copied to the device, given back";

  const auto waiting = Blocks(6);
  Queue(waiting);
  Run();
  // Six waiting less the three that may stay makes three dropped. The first two entries of
  // returned are the playing blocks, hence the offset of 2 below.
  const std::vector<MediaBuffer*> dropped(waiting.begin(), waiting.begin() + 3);
  EXPECT_EQ(std::vector<MediaBuffer*>(decoder_.returned.begin() + 2, decoder_.returned.end()), dropped);
  EXPECT_EQ(renderer_.InputQueue().Count(), 3);
  EXPECT_EQ(renderer_.GetCounts().written, 2u);
  EXPECT_EQ(renderer_.GetCounts().dropped, 3u);
}

TEST_F(AudioRendererTest, ABlockWaitingMoreThanTenRunsIsDropped) {
  Queue(Blocks(2));
  Run();
  const auto waiting = Blocks(1);
  Queue(waiting);
  // Nothing was waiting in the Run above, so these are the first ten runs that meet a backlog; the
  // eleventh, below, drops the block.
  for (int run = 1; run <= 10; ++run) Run();
  EXPECT_EQ(renderer_.InputQueue().Count(), 1) << "ten runs with a backlog keep it";
  Run();
  EXPECT_EQ(renderer_.InputQueue().Count(), 0);
  EXPECT_EQ(decoder_.returned.back(), waiting[0]);
}

TEST_F(AudioRendererTest, StopClosesTheDeviceAndGivesWaitingBlocksBack) {
  // Run sends two blocks to the device and returns them, two keep waiting, and stop returns those:
  // 2 + 2 = 4.
  Queue(Blocks(4));
  Run();
  EXPECT_TRUE(renderer_.GetCounts().open);
  EXPECT_EQ(renderer_.SendCommand(kCmdStop, 0), kMediaOk);
  EXPECT_FALSE(renderer_.GetCounts().open);
  EXPECT_EQ(decoder_.Returned(), 4u);
  EXPECT_EQ(renderer_.InputQueue().Count(), 0);
}

TEST_F(AudioRendererTest, ReconfigureReopensTheDeviceInTheNewFormat) {
  std::vector<std::pair<uint32_t, uint16_t>> opened;
  // Installed after SetUp's load, so both entries in want come from opens made below.
  plat::SetWaveOutOpenObserver(
      [&opened](const WAVEFORMATEX& f) { opened.emplace_back(f.nSamplesPerSec, f.nChannels); });
  Run();
  renderer_.Reconfigure(2, 16000);
  Queue(Blocks(1));
  Run();
  // The observer refers to the local vector, so it has to go before the test body ends and
  // TearDown sends its stop.
  plat::SetWaveOutOpenObserver(nullptr);
  const std::vector<std::pair<uint32_t, uint16_t>> want = {{8000, 1}, {16000, 2}};
  EXPECT_EQ(opened, want);
  EXPECT_EQ(renderer_.Format(), (PcmFormat{16000, 2}));
  EXPECT_EQ(renderer_.GetCounts().queuedAtDevice, 1);
}

}  // namespace
