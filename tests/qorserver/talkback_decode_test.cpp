// Talkback at the camera's end: TAUDDAT frames (AMR-NB or G.723.1) decoded to what the camera
// would play, and the script port's WAV of it, checked against opencore-amrnb and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/TalkbackDecoder.h"
#include "Wire.h"
#include "qorserver/Simulator.h"
#include "sim_test_support.h"
#include "testsupport/files.h"

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

namespace {

using qorsim::TalkbackFrameKind;

constexpr uint32_t kWord = 10;  // camera 10, channel 0

// A 440 Hz sine at 8000 samples per second, so one period is about 18 samples. The peak of 7000
// keeps each value well inside int16_t.
std::vector<int16_t> Tone(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 440 * i / 8000.0));
  return pcm;
}

// One argument, however long: the simulator does not cut what it receives.
std::string Escaped(const std::string& frame) {
  // Only the first piece is used, so the limit must hold the whole escaped frame: 66 for a 32-byte
  // one. at(0) throws if no piece comes back.
  return qorsim::wire::EscapePieces(frame, 2 * frame.size() + 2).at(0);
}

// Sends the frames in TAUDDAT lines of up to nine frames, as a client's recorder does.
void SendTalkback(simtest::Conn& c, const std::vector<std::string>& frames) {
  // The sequence number grows by one per line, not per frame: 50 frames make six lines, 100 to
  // 105, the last with five frames.
  for (size_t at = 0, seq = 100; at < frames.size(); at += 9, ++seq) {
    std::string line = "TAUDDAT " + std::to_string(seq) + ", " + std::to_string(kWord);
    for (size_t i = at; i < std::min(frames.size(), at + 9); ++i) line += " " + Escaped(frames[i]);
    // A failed assertion leaves only this helper, not the test that called it; the caller then
    // notices through WaitFrames.
    ASSERT_TRUE(c.Send(line + "\r\n"));
  }
}

// Gives each test its own running simulator and a logged-in control connection. Members are
// destroyed in reverse order, so conn_ closes before sim_ goes away.
class TalkbackDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<qorsim::Simulator>(simtest::SmallConfig());
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    conn_.Open(sim_->ControlPort());
    ASSERT_GT(simtest::Login(conn_, "admin", "secret"), 0);
  }
  // A successful Send only means that the socket took the bytes, so tests must wait here before
  // they read frames or samples. More than n frames also satisfies the wait; exact counts are
  // checked afterwards.
  bool WaitFrames(size_t n) {
    return sim_->WaitUntil([&] { return sim_->TalkbackFrames(kWord).size() >= n; }, 5000);
  }

  std::unique_ptr<qorsim::Simulator> sim_;
  simtest::Conn conn_;
  testsupport::TempDir dir_{"talkback-decode"};
};

TEST(TalkbackFrameKind, TellsTheCodecsApartByTheirFirstByteAndLength) {
  struct Case {
    std::string frame;
    TalkbackFrameKind kind;
  };
  // The filler is the same for all sizes, so cases differ only in first byte and length. An empty
  // frame has no first byte to set.
  auto frame = [](uint8_t first, size_t size) {
    std::string f(size, '\x55');
    if (size > 0) f[0] = static_cast<char>(first);
    return f;
  };
  // For AMR the frame type sits in bits 3 to 6 of the first byte: 0x3C gives 7, a 32-byte frame,
  // and 0x44 gives 8. For G.723.1 the two lowest bits select 24, 20, 4 or 1 bytes. A short AMR
  // frame still counts as AMR, but one byte too many does not.
  const Case cases[] = {
      {frame(0x3C, 32), TalkbackFrameKind::kAmr},    // 12.2 kbit/s
      {frame(0x3C, 31), TalkbackFrameKind::kAmr},    // cut short on the way
      {frame(0x44, 6), TalkbackFrameKind::kAmr},     // silence descriptor
      {frame(0x7C, 1), TalkbackFrameKind::kAmr},     // no data
      {frame(0x24, 20), TalkbackFrameKind::kAmr},    // 7.4 kbit/s
      {frame(0x3C, 33), TalkbackFrameKind::kUnknown},
      {frame(0xBC, 32), TalkbackFrameKind::kUnknown},  // padding bit set
      {frame(0x4C, 4), TalkbackFrameKind::kUnknown},   // frame type 9
      {frame(0x00, 24), TalkbackFrameKind::kG7231},  // 6.3 kbit/s
      {frame(0x01, 20), TalkbackFrameKind::kG7231},  // 5.3 kbit/s
      {frame(0x02, 4), TalkbackFrameKind::kG7231},   // silence descriptor
      {frame(0x03, 1), TalkbackFrameKind::kG7231},   // untransmitted
      {frame(0x01, 24), TalkbackFrameKind::kUnknown},
      {"", TalkbackFrameKind::kUnknown},
  };
  for (const Case& c : cases) {
    // The -1 branch makes the whole expression an int, so the byte prints as a hex number and not
    // as a character.
    EXPECT_EQ(qorsim::ClassifyTalkbackFrame(c.frame), c.kind)
        << std::hex << (c.frame.empty() ? -1 : static_cast<uint8_t>(c.frame[0])) << " size " << std::dec
        << c.frame.size();
  }
}

TEST_F(TalkbackDecodeTest, AmrFramesDecodeAsOpencoreDecodesThemAndTheWavHoldsThatSound) {
  // 50 frames of 160 samples, 20 ms each: the 8000 samples that the script port and ffprobe must
  // report below.
  const std::vector<int16_t> pcm = Tone(160 * 50);
  std::vector<std::string> frames;
  // The 1 allows discontinuous transmission, so a frame's length is taken from the encoder's
  // return value.
  void* enc = Encoder_Interface_init(1);
  for (size_t at = 0; at < pcm.size(); at += 160) {
    unsigned char out[64];
    const int n = Encoder_Interface_Encode(enc, MR122, pcm.data() + at, out, 0);
    ASSERT_GT(n, 0);
    frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(enc);
  std::vector<int16_t> expected;
  // One decoder takes all frames in order, because AMR decoding carries state from frame to frame;
  // a fresh decoder per frame would give other samples.
  void* dec = Decoder_Interface_init();
  for (const std::string& f : frames) {
    int16_t samples[160];
    Decoder_Interface_Decode(dec, reinterpret_cast<const unsigned char*>(f.data()), samples, 0);
    expected.insert(expected.end(), samples, samples + 160);
  }
  Decoder_Interface_exit(dec);

  SendTalkback(conn_, frames);
  ASSERT_TRUE(WaitFrames(frames.size()));
  EXPECT_EQ(sim_->TalkbackFrames(kWord), frames);
  EXPECT_EQ(sim_->TalkbackPcm(kWord), expected);
  EXPECT_EQ(sim_->TalkbackUndecoded(kWord), 0u);

  qorsim::ControlPort script(sim_.get());
  const std::string wav = dir_.File("heard.wav");
  EXPECT_EQ(script.Execute("talkback 10 0"), "OK frames 50 samples 8000 undecoded 0");
  ASSERT_EQ(script.Execute("talkback 10 0 wav " + wav), "OK 8000");
  const std::string probe = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                            "-of csv=p=0 '" + wav + "' > '" + dir_.File("probe.txt") + "'";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFile(dir_.File("probe.txt")), "pcm_s16le,8000,1,8000\n");
  const std::string file = testsupport::ReadFile(wav);
  // A 44-byte header, then two bytes per sample: 16044 bytes for 8000 samples.
  ASSERT_EQ(file.size(), 44u + expected.size() * 2);
  EXPECT_EQ(std::memcmp(file.data() + 44, expected.data(), expected.size() * 2), 0);

  EXPECT_EQ(script.Execute("talkback 10 0 wav /nonexistent-dir/x.wav").rfind("ERR /nonexistent-dir/x.wav", 0), 0u);
  EXPECT_EQ(script.Execute("talkback 10"), "ERR usage: talkback CAM CH [wav FILE]");
}

// FFmpeg encodes the test tone; the simulator's decoder must play exactly what ffmpeg decodes.
TEST_F(TalkbackDecodeTest, G7231FramesDecodeAsFfmpegDecodesThem) {
  // 40 frames of 240 samples, 30 ms each.
  const std::vector<int16_t> pcm = Tone(240 * 40);
  ASSERT_TRUE(testsupport::WriteFile(dir_.File("tone.raw"),
                                     std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2)));
  const std::string encode = "ffmpeg -v error -f s16le -ar 8000 -ac 1 -i '" + dir_.File("tone.raw") +
                             "' -c:a g723_1 -b:a 6300 -f g723_1 '" + dir_.File("tone.g723") + "'";
  ASSERT_EQ(std::system(encode.c_str()), 0);
  const std::string decode = "ffmpeg -v error -f g723_1 -i '" + dir_.File("tone.g723") + "' -f s16le '" +
                             dir_.File("ffmpeg.raw") + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0);

  const std::string stream = testsupport::ReadFile(dir_.File("tone.g723"));
  std::vector<std::string> frames;
  // The frames lie back to back without separators, so the two lowest bits of each first byte tell
  // where the next one starts.
  constexpr size_t kSizes[4] = {24, 20, 4, 1};
  for (size_t at = 0; at < stream.size();) {
    const size_t n = kSizes[static_cast<uint8_t>(stream[at]) & 3];
    frames.push_back(stream.substr(at, n));
    at += n;
  }
  ASSERT_EQ(frames.size(), 40u);
  SendTalkback(conn_, frames);
  ASSERT_TRUE(WaitFrames(frames.size()));

  const std::string ffmpegPcm = testsupport::ReadFile(dir_.File("ffmpeg.raw"));
  const std::vector<int16_t> heard = sim_->TalkbackPcm(kWord);
  // Both lengths must be settled before memcmp, which would otherwise read past the shorter
  // buffer.
  ASSERT_EQ(heard.size(), 240u * 40u);
  ASSERT_EQ(ffmpegPcm.size(), heard.size() * 2);
  EXPECT_EQ(std::memcmp(ffmpegPcm.data(), heard.data(), ffmpegPcm.size()), 0);
  EXPECT_EQ(sim_->TalkbackUndecoded(kWord), 0u);
}

}  // namespace
