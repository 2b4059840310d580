// Audio encoders checked from outside: ffprobe reads the AAC and AMR files, ffmpeg decodes them
// and the A-law stream, and the decoded signal is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../qorserver/src/media/AudioEncoder.h"
#include "../../qorserver/src/media/G711.h"
#include "../../qorserver/src/media/TestSignal.h"
#include "media_tools.h"

namespace {

using qorsim::AudioCodec;
using qorsim::AudioFormat;
using qorsim::AudioSignal;

// Opens an encoder for the format and returns the bytes of its first count frames joined together,
// checking that each is a key frame and that numbers run from 0. An expectSize of 0 skips the size
// check, for codecs whose frames vary in length. If the encoder can't be opened, the failure is
// recorded and the result is empty; ASSERT macros can't be used here because the function returns
// a value.
std::vector<uint8_t> EncodeFrames(const AudioFormat& f, int count, size_t expectSize = 0) {
  std::string error;
  auto encoder = qorsim::OpenAudioEncoder(f, &error);
  EXPECT_NE(encoder, nullptr) << error;
  std::vector<uint8_t> out;
  if (!encoder) return out;
  for (int i = 0; i < count; ++i) {
    qorsim::EncodedFrame frame;
    EXPECT_TRUE(encoder->Next(&frame, &error)) << error;
    EXPECT_TRUE(frame.key);
    EXPECT_EQ(frame.number, static_cast<uint32_t>(i));
    if (expectSize) {
      EXPECT_EQ(frame.bytes.size(), expectSize) << "frame " << i;
    }
    out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
  }
  return out;
}

// ffmpeg's decode of a file to 16-bit mono-or-interleaved PCM.
std::vector<int16_t> Decode(const std::string& inputArgs, const std::string& file, const std::string& pcm) {
  int status = 0;
  // The input options must stand before -i to describe the input: raw A-law has no header, so its
  // rate and channels are given, while AMR and ADTS files describe themselves and need none.
  // Errors are merged into the log so that a failure shows them.
  const std::string log = mediatest::Run("ffmpeg -nostdin -v error " + inputArgs + " -i '" + file +
                                             "' -f s16le -acodec pcm_s16le -y '" + pcm + "' 2>&1",
                                         &status);
  EXPECT_EQ(status, 0) << log;
  return mediatest::ToSamples(mediatest::ReadFile(pcm));
}

// The decoded tone: strong at 1 kHz, weak at its neighbours.
void ExpectTone(const std::vector<int16_t>& x, int rate, double minAmplitude) {
  // At least a tenth of a second is needed, more than 800 samples at 8000 Hz. A failure here
  // leaves only this helper, and the calling test goes on.
  ASSERT_GT(x.size(), static_cast<size_t>(rate / 10));
  const double at1k = mediatest::PowerAt(x, 1000, rate);
  // The root of the power times two is compared as an amplitude in 16-bit sample units.
  EXPECT_GT(std::sqrt(at1k) * 2, minAmplitude);
  // A factor of 100 in power is 20 dB, or ten times the amplitude.
  for (double other : {500.0, 1500.0, 2000.0})
    EXPECT_GT(at1k, 100 * mediatest::PowerAt(x, other, rate)) << other;
}

TEST(G711Test, MatchesFfmpegsALawTableAndRoundTrips) {
  mediatest::ScratchDir dir;
  std::vector<uint8_t> codes(256);
  // The file holds each of the 256 codes once, so sample i of the decoded file is the value of
  // code i.
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(mediatest::WriteFile(dir.File("all.alaw"), codes));
  const auto decoded = Decode("-f alaw -ar 8000 -ac 1", dir.File("all.alaw"), dir.File("all.pcm"));
  ASSERT_EQ(decoded.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(qorsim::DecodeALaw(static_cast<uint8_t>(i)), decoded[i]) << "code " << i;
    // Encoding a decoded value must give back the very same code, so no two codes may share a
    // value.
    EXPECT_EQ(qorsim::EncodeALaw(decoded[i]), i) << "code " << i;
  }
  // Every linear value lands on the nearest-below step of its segment: the error stays within
  // one step of the 13-bit code.
  for (int s = -32768; s <= 32767; s += 7) {
    const int back = qorsim::DecodeALaw(qorsim::EncodeALaw(static_cast<int16_t>(s)));
    // The allowed error grows with the level: 16 for a sample of 100, 62 for 1000 and 2048 for
    // -32768.
    const int step = std::max(16, std::abs(s) / 16);
    EXPECT_LE(std::abs(back - s), step) << s;
  }
}

TEST(G711Test, ToneFramesDecodeToOneKilohertz) {
  mediatest::ScratchDir dir;
  // A frame is 20 ms, which at 8000 Hz and one byte per sample is 160 bytes, so 50 frames make
  // exactly one second.
  const auto bytes = EncodeFrames({AudioCodec::kG711A, 8000, 1, 0, AudioSignal::kTone}, 50, 160);
  ASSERT_TRUE(mediatest::WriteFile(dir.File("tone.alaw"), bytes));
  const auto pcm = Decode("-f alaw -ar 8000 -ac 1", dir.File("tone.alaw"), dir.File("tone.pcm"));
  EXPECT_EQ(pcm.size(), 50u * 160u);
  ExpectTone(pcm, 8000, 10000);
  // A clean 1 kHz tone at 8 kHz crosses zero 2000 times a second.
  int crossings = 0;
  // Counts sign changes between neighbouring samples, with zero taken as positive. As the signal
  // lasts one second, the total is also the rate: two crossings in each of 1000 cycles.
  for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  EXPECT_NEAR(crossings, 2000, 4);
}

TEST(AmrTest, FramesMakeAnAmrFileThatDecodesToTheTone) {
  mediatest::ScratchDir dir;
  const auto frames = EncodeFrames({AudioCodec::kAmr, 8000, 1, 0, AudioSignal::kTone}, 100, 32);
  // 0x3C is the AMR frame header for type 7, the 12.2 kbit/s mode, with the quality bit set.
  // Finding it at every multiple of 32 shows that the frames are aligned.
  for (size_t at = 0; at < frames.size(); at += 32) ASSERT_EQ(frames[at], 0x3C) << "frame " << at / 32;
  // An AMR file is this signature followed by the frames, so the encoder's output can be appended
  // unchanged.
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
  file.insert(file.end(), frames.begin(), frames.end());
  ASSERT_TRUE(mediatest::WriteFile(dir.File("tone.amr"), file));
  EXPECT_EQ(mediatest::Probe("codec_name,sample_rate,channels,nb_read_packets", dir.File("tone.amr")),
            "amr_nb,8000,1,100");
  const auto pcm = Decode("", dir.File("tone.amr"), dir.File("tone.pcm"));
  EXPECT_EQ(pcm.size(), 100u * 160u);
  // Skip the codec's start-up before measuring.
  ExpectTone(std::vector<int16_t>(pcm.begin() + 1600, pcm.end()), 8000, 5000);
}

// A kbps of 0 asks for the encoder's default bitrate.
struct AacCase {
  int rate, channels, kbps;
};

class AacTest : public ::testing::TestWithParam<AacCase> {};

TEST_P(AacTest, AdtsFramesProbeAndDecodeToTheTone) {
  const AacCase& c = GetParam();
  SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
  mediatest::ScratchDir dir;
  const int frames = 40;
  std::string error;
  auto encoder =
      qorsim::OpenAudioEncoder({AudioCodec::kAac, c.rate, c.channels, c.kbps, AudioSignal::kTone}, &error);
  ASSERT_NE(encoder, nullptr) << error;
  // An AAC frame holds 1024 samples per channel, so at 44100 Hz it lasts about 23219.95 us; the
  // tolerance of 1 leaves room for a whole number.
  EXPECT_NEAR(encoder->FrameDurationUs(), 1024e6 / c.rate, 1);
  std::vector<uint8_t> stream;
  for (int i = 0; i < frames; ++i) {
    qorsim::EncodedFrame frame;
    ASSERT_TRUE(encoder->Next(&frame, &error)) << error;
    // Each frame is exactly one ADTS frame: the header's length field covers the whole frame.
    ASSERT_GE(frame.bytes.size(), 8u);
    // The size check above keeps the header bytes read below, up to b[5], within the frame.
    const auto& b = frame.bytes;
    EXPECT_EQ(b[0], 0xFF);
    // The mask keeps the low half of the sync word and the layer bits, which must be zero; it
    // leaves out the MPEG version bit and the bit that says whether a checksum is present.
    EXPECT_EQ(b[1] & 0xF6, 0xF0);
    // The 13-bit length is spread over three bytes. For a frame of 300 bytes, b[3] gives 0, b[4]
    // is 37 and the top of b[5] is 4, so 37 * 8 + 4 = 300.
    EXPECT_EQ(((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5), static_cast<int>(b.size()));
    // The header stores the object type minus one, and AAC-LC is type 2.
    EXPECT_EQ(b[2] >> 6, 1) << "AAC-LC";
    // The channel count straddles two bytes: its top bit ends b[2] and its lower two bits begin
    // b[3].
    EXPECT_EQ(((b[2] & 1) << 2) | (b[3] >> 6), c.channels);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(mediatest::WriteFile(dir.File("tone.aac"), stream));
  EXPECT_EQ(
      mediatest::Probe("codec_name,profile,sample_rate,channels,nb_read_frames", dir.File("tone.aac")),
      "aac,LC," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "," + std::to_string(frames));
  const auto pcm = Decode("", dir.File("tone.aac"), dir.File("tone.pcm"));
  // The count covers all channels, so 40 stereo frames give 81920 samples.
  ASSERT_EQ(pcm.size(), static_cast<size_t>(frames) * 1024 * c.channels);
  std::vector<int16_t> first;  // first channel, after the encoder's priming
  // Stereo samples are interleaved, so stepping by the channel count stays on the first channel;
  // the start skips 2048 samples per channel, which is two frames.
  for (size_t i = 2048 * c.channels; i < pcm.size(); i += c.channels) first.push_back(pcm[i]);
  ExpectTone(first, c.rate, 8000);
}

// The cases mix mono and stereo, and default and explicit bitrates, over rates from 8000 to 48000
// Hz.
INSTANTIATE_TEST_SUITE_P(RatesAndChannels, AacTest,
                         ::testing::Values(AacCase{8000, 1, 0}, AacCase{16000, 1, 0}, AacCase{22050, 2, 64},
                                           AacCase{44100, 2, 0}, AacCase{48000, 1, 96}));

TEST(AudioEncoderTest, FrameDurations) {
  struct Case {
    AudioFormat format;
    int us;
  };
  // Durations are whole microseconds, rounded down: 1024 samples at 8000 Hz are exactly 128000,
  // while at 48000 Hz 21333.3 becomes 21333.
  const Case cases[] = {{{AudioCodec::kG711A}, 20000},
                        {{AudioCodec::kAmr}, 20000},
                        {{AudioCodec::kAac, 8000}, 128000},
                        {{AudioCodec::kAac, 48000, 2}, 21333}};
  for (const Case& c : cases) {
    std::string error;
    auto encoder = qorsim::OpenAudioEncoder(c.format, &error);
    ASSERT_NE(encoder, nullptr) << error;
    EXPECT_EQ(encoder->FrameDurationUs(), c.us);
  }
}

TEST(AudioEncoderTest, RefusesWhatTheCodecsCannotDo) {
  struct Bad {
    AudioFormat format;
    std::string message;
  };
  const Bad cases[] = {
      {{AudioCodec::kNone}, "no audio codec selected"},
      {{AudioCodec::kG711A, 16000}, "G.711 A-law audio is 8000 Hz only, not 16000 Hz"},
      {{AudioCodec::kAmr, 8000, 2}, "AMR-NB audio is mono only, not 2 channels"},
      {{AudioCodec::kAmr, 8000, 1, 20}, "AMR-NB runs at 12.2 kbit/s only, not 20"},
      {{AudioCodec::kAac, 96000}, "AAC audio can't be encoded at 96000 Hz"},
      {{AudioCodec::kAac, 7350}, "AAC audio can't be encoded at 7350 Hz"},
      {{AudioCodec::kAac, 44100, 6}, "AAC audio is mono or stereo, not 6 channels"},
      {{AudioCodec::kAac, 8000, 1, 100}, "AAC bitrate 100 kbit/s is outside 0 (default)..48 at 8000 Hz"},
      {{AudioCodec::kG7231}, "G.723.1 audio needs an encoder; none is registered"},
      {{static_cast<AudioCodec>(9)}, "unknown audio codec 9"},
  };
  for (const Bad& c : cases) {
    std::string error;
    // The format check and the opening of an encoder must both refuse each format. Only the start
    // of the message is compared, so more text may follow it.
    EXPECT_FALSE(qorsim::CheckAudioFormat(c.format, &error)) << c.message;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    EXPECT_EQ(qorsim::OpenAudioEncoder(c.format, &error), nullptr);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
  }
}

// Stand-in for a G.723.1 encoder: 24-byte frames of 30 ms, to show the hook delivers the factory's
// encoder with the format it was asked for.
class FakeG7231 : public qorsim::AudioEncoder {
 public:
  bool Next(qorsim::EncodedFrame* out, std::string*) override {
    // The test below asks this encoder only for its duration, so these zero bytes are never
    // decoded.
    out->bytes.assign(24, 0);
    out->key = true;
    return true;
  }
  int FrameDurationUs() const override { return 30000; }
};

TEST(AudioEncoderTest, G7231EncoderCanBeRegisteredAndRemoved) {
  std::string error;
  const AudioFormat g7231{AudioCodec::kG7231};
  ASSERT_EQ(qorsim::OpenAudioEncoder(g7231, &error), nullptr);
  int calls = 0;
  // The registration outlives this call and the lambda refers to the local calls, so it has to be
  // removed before the test ends.
  qorsim::RegisterG7231Encoder(
      [&calls](const AudioFormat& f, std::string*) -> std::unique_ptr<qorsim::AudioEncoder> {
        ++calls;
        EXPECT_EQ(f.codec, AudioCodec::kG7231);
        return std::make_unique<FakeG7231>();
      });
  auto encoder = qorsim::OpenAudioEncoder(g7231, &error);
  ASSERT_NE(encoder, nullptr) << error;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(encoder->FrameDurationUs(), 30000);
  // The registered encoder still gets only formats G.723.1 can carry.
  EXPECT_EQ(qorsim::OpenAudioEncoder({AudioCodec::kG7231, 16000}, &error), nullptr);
  // The count is still 1, so the 16000 Hz format was refused without calling the factory.
  EXPECT_EQ(calls, 1);
  // Registering null removes the encoder, and the refusal from before comes back.
  qorsim::RegisterG7231Encoder(nullptr);
  EXPECT_EQ(qorsim::OpenAudioEncoder(g7231, &error), nullptr);
  EXPECT_EQ(error, "G.723.1 audio needs an encoder; none is registered");
}

// The speech signal: repeatable, with voiced stretches, pauses, and its energy in the speech band.
TEST(SpeechSignalTest, SyllablesAndPausesInTheVoiceBand) {
  const int rate = 8000, seconds = 4;
  std::vector<int16_t> a(rate * seconds), b(rate * seconds);
  qorsim::MakeTestSignal(AudioSignal::kSpeech, rate, 1)->Generate(a.data(), static_cast<int>(a.size()));
  auto second = qorsim::MakeTestSignal(AudioSignal::kSpeech, rate, 1);
  // The first call takes 8000 samples and the next the remaining 24000, while the other generator
  // made all 32000 at once.
  second->Generate(b.data(), rate);  // in two calls: the signal does not depend on the block size
  second->Generate(b.data() + rate, static_cast<int>(b.size()) - rate);
  EXPECT_EQ(a, b);

  // 20 ms windows: loud ones (syllables) and silent ones (pauses) both occur.
  int loud = 0, silent = 0, clipped = 0;
  for (size_t w = 0; w + 160 <= a.size(); w += 160) {
    double energy = 0;
    for (size_t i = w; i < w + 160; ++i) {
      energy += static_cast<double>(a[i]) * a[i];
      // Full scale in either direction counts as clipped; the sample is widened to int, so the
      // absolute value of -32768 is representable.
      clipped += std::abs(a[i]) >= 32767;
    }
    const double rms = std::sqrt(energy / 160);
    loud += rms > 1000;
    silent += rms < 30;
  }
  // There are 32000 / 160 = 200 windows, so more than 66 must be loud and more than 20 silent.
  // Windows with an RMS from 30 to 1000 count as neither.
  const int windows = static_cast<int>(a.size() / 160);
  EXPECT_GT(loud, windows / 3);
  EXPECT_GT(silent, windows / 10);
  EXPECT_EQ(clipped, 0);
  // The voice band carries the energy: a formant region beats the top of the band.
  double voice = 0;
  for (double f : {300.0, 500.0, 700.0, 1000.0, 1500.0, 2000.0}) voice += mediatest::PowerAt(a, f, rate);
  // The sum over six voice frequencies must be more than 20 times the sum over two near the 4000
  // Hz limit of this sample rate.
  EXPECT_GT(voice, 20 * (mediatest::PowerAt(a, 3800, rate) + mediatest::PowerAt(a, 3900, rate)));
}

TEST(SpeechSignalTest, EveryCodecCarriesIt) {
  mediatest::ScratchDir dir;
  for (AudioCodec codec : {AudioCodec::kG711A, AudioCodec::kAmr, AudioCodec::kAac}) {
    // No frame size is given because the three codecs differ; the checks inside EncodeFrames do
    // most of the work here.
    const auto bytes = EncodeFrames({codec, 8000, 1, 0, AudioSignal::kSpeech}, 50);
    EXPECT_FALSE(bytes.empty());
  }
  // Decoded A-law speech keeps the signal: close to the source, sample by sample.
  const auto bytes = EncodeFrames({AudioCodec::kG711A, 8000, 1, 0, AudioSignal::kSpeech}, 100, 160);
  ASSERT_TRUE(mediatest::WriteFile(dir.File("speech.alaw"), bytes));
  const auto pcm = Decode("-f alaw -ar 8000 -ac 1", dir.File("speech.alaw"), dir.File("speech.pcm"));
  std::vector<int16_t> source(pcm.size());
  // The speech signal is repeatable, so a fresh generator yields the same samples that the encoder
  // was fed.
  qorsim::MakeTestSignal(AudioSignal::kSpeech, 8000, 1)
      ->Generate(source.data(), static_cast<int>(source.size()));
  ASSERT_EQ(pcm.size(), 16000u);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // This is the tolerance of the G.711 round trip, for example 500 for a sample of 8000. ASSERT
    // stops at the first bad sample instead of reporting thousands.
    ASSERT_LE(std::abs(pcm[i] - source[i]), std::max(16, std::abs(source[i]) / 16)) << i;
  }
}

}  // namespace
