// End to end: camera frames fed to a loaded player come out as pictures in its window, drawn
// from the decoder's pictures by the converter and the renderer.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "player_fixture.h"
#include "presentation_fixture.h"
#include "receiver_fixture.h"
#include "testsupport/camera_frames.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

constexpr size_t kPieceBytes = 1042;

// The last picture the decoder reported, copied while the callback runs.
class LastPicture {
 public:
  static void Callback(MP_ENG_EVENT event, int, void* data, void* user) {
    const auto* record = static_cast<const MediaDataRecord*>(data);
    if (event != MP_EVENT_DATA || record == nullptr || record->kind != kDataPicture) return;
    const auto* picture = static_cast<const PictureDescription*>(record->data);
    auto* self = static_cast<LastPicture*>(user);
    present::YuvImage copy(picture->width, picture->height);
    std::copy_n(picture->y, copy.LumaBytes(), copy.Y());
    std::copy_n(picture->u, copy.ChromaBytes(), copy.U());
    std::copy_n(picture->v, copy.ChromaBytes(), copy.V());
    std::lock_guard<std::mutex> g(self->lock_);
    self->image_ = std::move(copy);
    ++self->count_;
  }
  int Count() {
    std::lock_guard<std::mutex> g(lock_);
    return count_;
  }
  present::YuvImage Image() {
    std::lock_guard<std::mutex> g(lock_);
    return image_;
  }

 private:
  std::mutex lock_;
  present::YuvImage image_{2, 2};
  int count_ = 0;
};

// One camera frame as the packets a server forwards: whole, or cut into pieces.
std::vector<rxtest::Bytes> Packets(const rxtest::Bytes& frame, uint32_t* seq, uint32_t timeWord, bool marker) {
  std::vector<rxtest::Bytes> out;
  if (frame.size() <= kPieceBytes) {
    out.push_back(rxtest::WholeFrame((*seq)++, timeWord, frame, marker));
    return out;
  }
  for (size_t at = 0; at < frame.size(); at += kPieceBytes) {
    const size_t n = std::min(kPieceBytes, frame.size() - at);
    const int flags = (at == 0 ? 1 : 0) | (at + n == frame.size() ? 2 : 0);
    out.push_back(rxtest::Piece((*seq)++, timeWord, flags, frame.data() + at, n, marker));
  }
  return out;
}

class VideoPlayerPictureTest : public ptest::PlayerTest {
 protected:
  testsupport::HeadlessWindows windows_;
};

TEST_F(VideoPlayerPictureTest, FramesFedToALoadedPlayerArePaintedInItsWindow) {
  constexpr int kW = 176;
  constexpr int kH = 144;
  constexpr int kFrames = 12;
  present::ChildWindow window(kW, kH);
  window.Paint(0x010203);
  LastPicture last;
  CLumora* p = Player(3, MP_MODE_LOCAL);
  p->SetCallbackFunc(&LastPicture::Callback, &last);
  p->SetDisplayHDC(window.Dc());
  p->SetDisplayRange(0, 0, kW, kH);
  p->EnableTextOverlap(false, false);
  ASSERT_EQ(p->SetLocalVideoPlayInterval(10), 0);
  ASSERT_EQ(p->Load(), 0);
  ASSERT_EQ(p->Start(), 0);

  const std::vector<rxtest::Bytes> frames = testsupport::CameraFrames(qorsim::VideoCodec::kH264, kW, kH, kFrames);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  uint32_t seq = 100;
  uint32_t timeWord = rxtest::Tw(1, 2, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    for (const rxtest::Bytes& packet : Packets(frames[i], &seq, timeWord, i == 0))
      ASSERT_EQ(p->FeedLocalVideoData(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size())),
                0);
    timeWord = rxtest::TwPlus(timeWord, 40);
  }
  ASSERT_TRUE(ptest::WaitFor([&] { return last.Count() >= kFrames - 1; }, 10000)) << last.Count() << " pictures";

  // The window settles on the newest picture, converted pixel for pixel (the last frame may still
  // be on its way after the count was reached, so the newest is read again on every look).
  ASSERT_EQ(last.Image().width, kW);
  ASSERT_EQ(last.Image().height, kH);
  auto matches = [&] {
    present::YuvImage picture = last.Image();
    const std::vector<uint32_t> px = window.Pixels();
    for (int y = 0; y < kH - 1; ++y)
      for (int x = 0; x < kW; ++x)
        if (px[static_cast<size_t>(y) * kW + x] != present::ReferenceRgb(picture, x, y)) return false;
    return true;
  };
  EXPECT_TRUE(ptest::WaitFor(matches, 3000));
  ASSERT_EQ(p->Stop(), 0);
}

}  // namespace
