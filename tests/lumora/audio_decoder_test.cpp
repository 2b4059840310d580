// The audio decoder on its own: speech frames gathered into 4800-byte blocks, A-law PCM against
// ffmpeg's expansion, short AMR frames, AAC blocks by rate, a broken AAC frame, G.723.1 frames
// dropped, and the block sizes AAC rates give.
#include "audio/AudioDecoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio_fixture.h"
#include "media/AudioEncoder.h"
#include "player_log_capture.h"

namespace {

using audiotest::Bytes;

// A started decoder (its own worker, ticks from timer slot 1) between a receiver and a player.
struct DecoderUnderTest {
  // The receiver and the player are declared before the decoder because the decoder keeps pointers
  // to both; members are destroyed in reverse order, so the decoder goes first.
  audiotest::Upstream receiver;
  audiotest::Reported player;
  CAudioDecoder decoder;
  // Running total over all Feed calls, since the receiver's count of returned frames is never
  // reset either.
  size_t handed = 0;

  DecoderUnderTest() {
    decoder.SetReceiver(&receiver);
    decoder.SetCallbacks(player.Callbacks(), player.Player());
    EXPECT_EQ(decoder.SendCommand(kCmdLoad, 0), kMediaOk);
    EXPECT_EQ(decoder.SendCommand(kCmdStart, 0), kMediaOk);
  }
  ~DecoderUnderTest() { decoder.SendCommand(kCmdStop, 0); }

  // Hands the frames over and waits until the decoder has given every one back.
  void Feed(const std::vector<std::unique_ptr<audiotest::Frame>>& frames) {
    for (const auto& f : frames) {
      // Reads back the two codec bits that audiotest::Frame put at bits 22 and 23 of the time
      // word, so the decoder is told the codec before it gets the frame.
      decoder.SetCodec(static_cast<int>((f->Buffer()->timeWord >> 22) & 3));
      ASSERT_EQ(decoder.EmptyThisBuffer(f->Buffer()), kMediaOk);
      ++handed;
    }
    // The decoder works on the caller's buffers, and tests pass temporary frames that die when
    // Feed returns, so this wait must come last. Dropped frames count too: one that was not given
    // back would fail here after five seconds.
    ASSERT_TRUE(audiotest::WaitUntil([this] { return receiver.Returned() == handed; }));
  }
  // Every block made so far, reported.
  std::vector<audiotest::Block> Flush() {
    // Finished blocks wait in the decoder until a tick reports them; ticking here saves waiting
    // for the timer. The result is cumulative, holding the blocks of earlier flushes as well.
    decoder.Tick();
    return player.Blocks();
  }
};

// Stops early if the encoder fails and returns nothing if it cannot be opened, so callers check
// the number of frames before using them.
std::vector<Bytes> Encoded(qorsim::AudioCodec codec, int rate, int count) {
  std::string error;
  qorsim::AudioFormat format;
  format.codec = codec;
  format.sampleRate = rate;
  auto encoder = qorsim::OpenAudioEncoder(format, &error);
  EXPECT_NE(encoder, nullptr) << error;
  std::vector<Bytes> frames;
  qorsim::EncodedFrame f;
  for (int i = 0; encoder != nullptr && i < count; ++i) {
    if (!encoder->Next(&f, &error)) break;
    frames.push_back(f.bytes);
  }
  return frames;
}

TEST(AudioDecoder, SpeechFramesMakeOneBlockOf4800BytesAtTheFifteenth) {
  struct Case {
    const char* name;
    int codec;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"A-law", kAudioAlaw, std::vector<Bytes>(15, Bytes(160, 0xD5))},
      {"AMR", kAudioAmr, Encoded(qorsim::AudioCodec::kAmr, 8000, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.frames.size(), 15u);
    DecoderUnderTest t;
    // Each frame gives 160 samples of two bytes, so fourteen make 4480 bytes, 320 short of a
    // block, and the fifteenth completes it.
    const std::vector<Bytes> first(c.frames.begin(), c.frames.begin() + 14);
    t.Feed(audiotest::Frames(c.codec, first));
    EXPECT_TRUE(t.Flush().empty()) << "fourteen frames make no block";
    t.Feed(audiotest::Frames(c.codec, {c.frames[14]}));
    const auto blocks = t.Flush();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].pcm.size(), 4800u);
    // The low byte holds the rate in kHz and the bits from 8 up hold the channel count: 8 + (1 <<
    // 8) = 264.
    EXPECT_EQ(blocks[0].extra, 8u + 256u) << "8000 Hz, one channel";
  }
}

// ffmpeg's G.711 A-law expansion of the bytes.
std::vector<int16_t> FfmpegAlaw(const Bytes& alaw) {
  // A writable array, because mkstemp replaces the X's in place with the name it chose.
  char in[] = "/tmp/audio_alaw_XXXXXX";
  const int fd = mkstemp(in);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, alaw.data(), alaw.size()), static_cast<ssize_t>(alaw.size()));
  close(fd);
  const std::string out = std::string(in) + ".s16";
  const std::string cmd = "ffmpeg -v quiet -y -f alaw -ar 8000 -ac 1 -i " + std::string(in) + " -f s16le " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  Bytes pcm;
  if (FILE* f = std::fopen(out.c_str(), "rb")) {
    int ch;
    while ((ch = std::fgetc(f)) != EOF) pcm.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
  }
  std::remove(in);
  std::remove(out.c_str());
  return audiotest::Samples(pcm);
}

TEST(AudioDecoder, AlawBlockEqualsFfmpegsExpansionAndShortFramesEndInSilence) {
  std::vector<Bytes> frames;
  Bytes sent;
  for (int f = 0; f < 15; ++f) {
    Bytes frame(160);
    // Seven is odd, so any 256 consecutive bytes run through all 256 A-law codes; the 2400 bytes
    // test the whole expansion table.
    for (int i = 0; i < 160; ++i) frame[i] = static_cast<uint8_t>((f * 160 + i) * 7);
    // Copied before two of the frames are resized below, so the reference stays at 15 * 160 = 2400
    // samples and never contains the surplus bytes.
    sent.insert(sent.end(), frame.begin(), frame.end());
    frames.push_back(frame);
  }
  // Frame 3 carries only 40 bytes; frame 5 carries 100 more than a frame holds.
  frames[3].resize(40);
  // The surplus must be cut off: if it were decoded, the samples of frame 6 and later would be
  // shifted and the comparison would fail.
  frames[5].resize(260, 0x11);

  DecoderUnderTest t;
  t.Feed(audiotest::Frames(kAudioAlaw, frames));
  const auto blocks = t.Flush();
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<int16_t> got = audiotest::Samples(blocks[0].pcm);
  std::vector<int16_t> want = FfmpegAlaw(sent);
  ASSERT_EQ(want.size(), 2400u);
  // Frame 3 covers samples 480 to 639; its 40 real bytes end at 519, so 520 to 639 must be silence
  // and frame 4 must still start at 640.
  std::fill(want.begin() + 3 * 160 + 40, want.begin() + 4 * 160, int16_t{0});
  EXPECT_EQ(got, want);
}

TEST(AudioDecoder, AmrFramesShorterThanTheirHeaderSaysStillGiveTheirSamples) {
  // Header bytes of 12.2 kbit/s speech frames with nothing after them, and an empty frame.
  std::vector<Bytes> frames(14, Bytes{0x3C});
  // Length zero, though the fixture still gives the buffer one byte of storage so that its data
  // pointer is valid.
  frames.push_back(Bytes{});
  DecoderUnderTest t;
  t.Feed(audiotest::Frames(kAudioAmr, frames));
  const auto blocks = t.Flush();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].pcm.size(), 4800u);
}

TEST(AudioDecoder, AacAt16000HzMakesBlocksOf24576Bytes) {
  const std::vector<Bytes> frames = Encoded(qorsim::AudioCodec::kAac, 16000, 40);
  ASSERT_EQ(frames.size(), 40u);
  DecoderUnderTest t;
  t.Feed(audiotest::Frames(kAudioAac, frames));
  const auto blocks = t.Flush();
  ASSERT_GE(blocks.size(), 2u);
  for (const auto& b : blocks) {
    // 24576 bytes are 6144 stereo sample frames of 16 bits, or 384 ms at 16000 Hz.
    EXPECT_EQ(b.pcm.size(), 24576u);
    EXPECT_EQ(b.extra & 0xFF, 16u);
  }
  EXPECT_EQ(t.decoder.OutputFormat().rate, 16000);
  // FAAD2 plays a mono stream as two equal channels.
  EXPECT_EQ(static_cast<int>(blocks[0].extra >> 8), t.decoder.OutputFormat().channels);
}

TEST(AudioDecoder, ABrokenAacFrameIsDroppedAndDecodingGoesOn) {
  const std::vector<Bytes> frames = Encoded(qorsim::AudioCodec::kAac, 8000, 60);
  ASSERT_EQ(frames.size(), 60u);
  DecoderUnderTest t;
  t.Feed(audiotest::Frames(kAudioAac, std::vector<Bytes>(frames.begin(), frames.begin() + 20)));
  const size_t before = t.Flush().size();
  ASSERT_GE(before, 1u);
  Bytes broken = frames[20];
  // The first seven bytes stay as encoded and the rest is overwritten with a fixed pattern, so the
  // damage is the same on each run.
  for (size_t i = 7; i < broken.size(); ++i) broken[i] = static_cast<uint8_t>(i * 37);
  t.Feed(audiotest::Frames(kAudioAac, {Bytes(50, 0x00), broken}));
  // Resumes at frame 21, as frame 20 was the one sent broken.
  t.Feed(audiotest::Frames(kAudioAac, std::vector<Bytes>(frames.begin() + 21, frames.end())));
  const auto blocks = t.Flush();
  // The count includes the blocks made before the damage, so at least three must come from the
  // frames after it.
  EXPECT_GE(blocks.size(), before + 3) << "a new decoder starts from the next good frame";
  for (const auto& b : blocks) EXPECT_EQ(b.pcm.size(), CAudioDecoder::BlockBytes(kAudioAac, {8000, 2}));
}

TEST(AudioDecoder, G7231FramesAreDroppedWithOneLogLinePerDecoder) {
  // Lives outside the loop to collect the lines of both decoders. With 20 frames for each, a line
  // per frame would count 40 and a line per process 1; two means one per decoder.
  PlayerLogCapture log;
  for (int decoder = 0; decoder < 2; ++decoder) {
    DecoderUnderTest t;
    t.Feed(audiotest::Frames(kAudioG7231, std::vector<Bytes>(20, Bytes(24, 0x01))));
    EXPECT_TRUE(t.Flush().empty());
    EXPECT_EQ(t.decoder.BlocksOut(), 0);
  }
  EXPECT_EQ(log.Count("G.723.1 frames dropped: no G.723.1 decoder"), 2);
  EXPECT_EQ(log.LevelOf("G.723.1 frames dropped: no G.723.1 decoder"), 5);
}

TEST(AudioDecoder, AacBlocksFollowTheRateUpToOneDeviceBufferOfWholeSampleFrames) {
  struct Case {
    int rate, channels;
    uint32_t bytes;
  };
  // The sizes equal 1.536 bytes per hertz, whatever the channel count, rounded down to whole
  // sample frames and capped at 98304. For 44100 Hz, 67737.6 becomes 67736; for 88200 Hz, 135475.2
  // is over the cap.
  const Case cases[] = {
      {8000, 1, 12288},   {16000, 1, 24576}, {16000, 2, 24576}, {44100, 1, 67736},
      {44100, 2, 67736},  {48000, 6, 73728}, {64000, 2, 98304}, {88200, 1, 98304},
      {96000, 2, 98304},  {96000, 6, 98304 - 98304 % 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz x " + std::to_string(c.channels));
    EXPECT_EQ(CAudioDecoder::BlockBytes(kAudioAac, {c.rate, c.channels}), c.bytes);
  }
  // Speech codecs keep their fixed block size; the rate and channels passed in make no difference.
  EXPECT_EQ(CAudioDecoder::BlockBytes(kAudioAlaw, {48000, 2}), 4800u);
}

TEST(AudioDecoder, ResetGivesQueuedFramesBackAndFreesWaitingBlocks) {
  audiotest::Upstream receiver;
  CAudioDecoder decoder;
  decoder.SetReceiver(&receiver);
  uint8_t threaded = 0;
  // Without a worker thread, frames move only when the test calls Process, so the queue is in a
  // known state at the reset.
  decoder.SetParameter(kParamThreaded, &threaded);
  decoder.SendCommand(kCmdLoad, 0);
  auto frames = audiotest::Frames(kAudioAlaw, std::vector<Bytes>(18, Bytes(160, 0x55)));
  for (auto& f : frames) decoder.EmptyThisBuffer(f->Buffer());
  // Takes 15 of the 18 frames, leaving three queued for the reset to give back.
  for (int i = 0; i < 15; ++i) decoder.Process();  // one block made, nobody ticks
  EXPECT_EQ(decoder.WaitingBlocks(), 1);
  EXPECT_EQ(decoder.SendCommand(kCmdReset, 0), kMediaOk);
  // All 18 are back: the 15 that were decoded and the three that never were.
  EXPECT_EQ(receiver.Returned(), 18u);
  EXPECT_EQ(decoder.WaitingBlocks(), 0);
  EXPECT_EQ(decoder.BlocksOut(), 0);
}

}  // namespace
