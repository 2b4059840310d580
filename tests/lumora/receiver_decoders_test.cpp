// What the tick does with decoders attached: resolution changes, waiting for a key frame
// after a loss, JPEG hand-over, decoding on the tick, one frame per tick, and audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player_log_capture.h"
#include "receiver/DecoderPorts.h"
#include "receiver_fixture.h"

namespace {

using rxtest::AudioPacket;
using rxtest::Bytes;
using rxtest::FakeTickScope;
using rxtest::Harness;
using rxtest::Payload;
using rxtest::Tw;
using rxtest::TwPlus;
using rxtest::WholeFrame;

constexpr uint32_t kT = Tw(40, 0, 0);

// Records what it is asked to do; takes frames into its queue and, when run, hands one back
// to the receiver as if decoded.
class RecordingVideoDecoder : public CVideoDecoderPort {
 public:
  // The worker is switched off before the load command, so nothing leaves the queue until a test
  // or the receiver asks for it, and the recorded order does not depend on thread timing.
  RecordingVideoDecoder() {
    uint8_t off = 0;
    SetParameter(kParamThreaded, &off);
    SendCommand(kCmdLoad, 0);
  }
  void SetResolution(int resolutionClass) override {
    calls.push_back("res" + std::to_string(resolutionClass));
  }
  void SetCodec(int codec) override { calls.push_back("codec" + std::to_string(codec)); }
  // Empties the queue on the calling thread, so every frame queued before the wait has been handed
  // back when this returns.
  void WaitIdle() override {
    calls.push_back("wait");
    while (!m_inQueue.Empty()) Process();
  }
  // Notes only reset and start, the latter as "run", and passes every command on so that the base
  // class still acts on it.
  int SendCommand(int command, int parameter) override {
    if (command == kCmdReset) calls.push_back("reset");
    if (command == kCmdStart) calls.push_back("run");
    return CMediaComponent::SendCommand(command, parameter);
  }
  int EmptyThisBuffer(MediaBuffer* buffer) override {
    calls.push_back("frame" + std::to_string(buffer->sequenceWord & 0xFFFF));
    return CMediaComponent::EmptyThisBuffer(buffer);
  }
  // Takes at most one frame per call. Previous() is the receiver this decoder is linked behind, so
  // the link must exist before a frame is processed.
  void Process() override {
    if (MediaBuffer* b = m_inQueue.Get()) {
      decoded.push_back(b->sequenceWord & 0xFFFF);
      Previous()->ReturnBuffer(b);
    }
  }
  // Works like WaitIdle but leaves no entry in calls. Tests run it while the harness still exists,
  // because the queued buffers go back to its receiver.
  void Drain() {
    while (!m_inQueue.Empty()) Process();
  }
  std::string Calls() const {
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : " ") + c;
    return s;
  }
  std::vector<std::string> calls;
  std::vector<uint32_t> decoded;
};

// Keeps each buffer instead of queueing or returning it, so a frame counts as out until the test
// gives it to ReturnBuffer.
class RecordingAudioDecoder : public CAudioDecoderPort {
 public:
  void SetCodec(int codec) override { codecs.push_back(codec); }
  int EmptyThisBuffer(MediaBuffer* buffer) override {
    taken.push_back(buffer);
    return kMediaOk;
  }
  std::vector<int> codecs;
  std::vector<MediaBuffer*> taken;
};

// Puts the type at byte 4, behind the start code 00 00 00 01, so n must be at least 5. In these
// tests 0x67 and 0x40 open a sequence and 0x41 does not.
Bytes Nal(uint8_t type, size_t n) {
  Bytes b = Payload(n, type);
  b[0] = b[1] = b[2] = 0;
  b[3] = 1;
  b[4] = type;
  return b;
}

struct VideoFrame {
  uint32_t seq;
  uint32_t extra;  // resolution class and codec fields of the time word
  uint8_t nal;
};

// Feeds the frames 40 ms apart from kT + fromMs, releases them all in one tick.
void FeedAndRelease(Harness& h, const std::vector<VideoFrame>& frames, int32_t fromMs = 0) {
  int32_t at = fromMs;
  for (const VideoFrame& f : frames) {
    h.Feed(WholeFrame(f.seq, TwPlus(kT, at) | f.extra, Nal(f.nal, 60)));
    at += 40;
  }
  // By now at is one step past the last frame. Five frames from 0 leave it at 200, so the local
  // clock gains 2200 ms while the last frame lies only 160 ms after the first, well beyond the
  // 1001 ms latency.
  h.local = TwPlus(h.local.load(), at + 2000);
  h.rx.Tick();
}

TEST(ReceiverVideoDecoder, AnnouncesResolutionChangesAndResetsTheDecoder) {
  FakeTickScope tick(1000);
  PlayerLogCapture log;
  RecordingVideoDecoder video;
  Harness h;
  h.SetLatency(1001);
  CMediaComponent::Link(&h.rx, &video);
  // The class starts at bit 13 and the codec at bit 22, outside the minute, second and millisecond
  // bits, so ORing them in does not move the frame's time.
  const uint32_t r6 = 6u << 13, r7 = 7u << 13, h264 = 2u << 22;
  FeedAndRelease(h, {{1, r6 | h264, 0x67},
                     {2, r6 | h264, 0x41},
                     {3, h264, 0x41},
                     {4, r6 | h264, 0x41},
                     {5, r7 | h264, 0x41}});
  EXPECT_EQ(video.Calls(), "res6 reset frame1 frame2 frame3 res6 reset frame4 res7 reset frame5")
      << "class 0 is remembered, so the next 6 counts as a change";
  EXPECT_EQ(log.Count("Resolution change to = 6"), 2);
  EXPECT_EQ(log.LevelOf("Resolution change to = 7"), 1);
  EXPECT_EQ(h.Frames().size(), 5u);
  video.Drain();
  EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
}

TEST(ReceiverVideoDecoder, AfterALargeGapDropsFramesUntilASequenceStart) {
  FakeTickScope tick(1000);
  RecordingVideoDecoder video;
  Harness h;
  h.SetLatency(1001);
  CMediaComponent::Link(&h.rx, &video);
  FeedAndRelease(
      h, {{0, 0, 0x67}, {1, 0, 0x41}, {3, 0, 0x41}, {6, 0, 0x41}, {7, 0, 0x41}, {8, 0, 0x40}, {9, 0, 0x41}});
  EXPECT_EQ(video.Calls(), "frame0 frame1 frame3 frame8 frame9")
      << "a gap of one (3) only logs; after a gap of two (6) frames wait for a VPS (8)";
  // After frame 9 the next expected is 10, so 12 leaves two missing and starts a second wait,
  // which the SPS in 14 ends.
  FeedAndRelease(h, {{12, 0, 0x41}, {13, 0, 0x41}, {14, 0, 0x67}}, 1000);
  EXPECT_EQ(video.Calls(), "frame0 frame1 frame3 frame8 frame9 frame14");
  EXPECT_EQ(h.Frames().size(), 10u) << "the client still sees every frame";
  video.Drain();
  EXPECT_EQ(h.rx.AssembledFramesOut(), 0) << "dropped frames are freed";
}

TEST(ReceiverVideoDecoder, JpegWaitsForAnEmptyDecoderQueue) {
  const uint32_t jpeg = 3u << 22;
  // A decoder with its own worker is waited for.
  {
    FakeTickScope tick(1000);
    RecordingVideoDecoder video;
    Harness h;
    h.SetLatency(1001);
    CMediaComponent::Link(&h.rx, &video);
    FeedAndRelease(h, {{1, 0, 0x67}, {2, jpeg, 0xD8}, {3, 0, 0x41}});
    EXPECT_EQ(video.Calls(), "frame1 wait codec3 frame2 frame3");
    EXPECT_EQ(video.decoded, std::vector<uint32_t>{1}) << "the waiting let the decoder take frame 1";
    video.Drain();
  }
  // A decoder that only runs on the tick.
  {
    FakeTickScope tick(1000);
    RecordingVideoDecoder video;
    Harness h;
    h.SetLatency(1001);
    h.rx.SetDecodeTiming(true);
    CMediaComponent::Link(&h.rx, &video);
    // Frame 1 decodes right away; the JPEG is handed over without a run; frame 4 runs it.
    FeedAndRelease(h, {{1, 0, 0x67}, {2, jpeg, 0xD8}, {3, jpeg, 0xD8}, {4, 0, 0x41}});
    // Each run takes one frame. JPEG 2 finds the queue empty and stays in it, JPEG 3 needs a run
    // to clear 2 first, and the run after frame 4 takes 3, so 4 is left for Drain.
    EXPECT_EQ(video.Calls(), "frame1 run codec3 frame2 run codec3 frame3 frame4 run");
    EXPECT_EQ(video.decoded, (std::vector<uint32_t>{1, 2, 3})) << "a JPEG waits by running the decoder";
    video.Drain();
    EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
  }
}

TEST(ReceiverVideoDecoder, OneFramePerTickReleasesOneVideoFrameATick) {
  FakeTickScope tick(1000);
  RecordingVideoDecoder video;
  Harness h;
  h.SetLatency(1001);
  CMediaComponent::Link(&h.rx, &video);
  h.rx.SetPlayInterval(40);
  for (uint32_t i = 0; i < 3; ++i)
    h.Feed(WholeFrame(i, TwPlus(kT, 40 * static_cast<int32_t>(i)), Nal(0x41, 30)));
  for (size_t n = 1; n <= 3; ++n) {
    // Neither the tick source nor the local clock moves in this loop, so each further release
    // comes from the call itself and not from time passing.
    h.rx.Tick();
    EXPECT_EQ(h.Frames().size(), n);
  }
  h.rx.SetPlayInterval(0);
  video.Drain();
}

TEST(ReceiverAudioDecoder, SetsTheCodecAndPassesFramesWhileTheSpeakerIsOn) {
  for (const bool speaker : {true, false}) {
    FakeTickScope tick(1000);
    PlayerLogCapture log;
    RecordingAudioDecoder audio;
    Harness h;
    h.SetLatency(1001);
    h.rx.SetAudioDecoder(&audio);
    h.rx.SetSpeaker(speaker);
    h.Feed(AudioPacket(10, {{kT | 1u << 22, Payload(32, 1)}}));
    h.Feed(AudioPacket(11, {{TwPlus(kT, 20) | 1u << 22, Payload(32, 2)}}));
    // Sequences 12 and 13 are missing here. The log names 14, the frame that arrived after the
    // gap.
    h.Feed(AudioPacket(14, {{TwPlus(kT, 40) | 3u << 22, Payload(32, 3)}}));
    h.local = TwPlus(h.local.load(), 3000);
    h.rx.Tick();
    // The codec is set for each frame, even when it is unchanged or the speaker is off; only the
    // hand-over depends on the speaker.
    EXPECT_EQ(audio.codecs, (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(log.Count("Lost Render Audio Sequence = 14"), 1);
    EXPECT_EQ(log.LevelOf("Lost Render Audio Sequence = 14"), 1);
    EXPECT_EQ(log.CountPrefix("Lost Render Audio Sequence"), 1);
    EXPECT_EQ(audio.taken.size(), speaker ? 3u : 0u);
    EXPECT_EQ(h.rx.AssembledFramesOut(), speaker ? 3 : 0);
    for (MediaBuffer* b : audio.taken) h.rx.ReturnBuffer(b);
    EXPECT_EQ(h.rx.AssembledFramesOut(), 0);
  }
}

}  // namespace
