// The engine's audio playback end to end: `qorcli listen` plays simulated A-law, AMR and AAC
// cameras through the camera manager, the audio decoder and renderer into SDL's disk driver. The
// WAV it writes is compared, block by block, with outside decodes of the frames the simulator
// recorded sending: A-law with ffmpeg's pcm_alaw, sample for sample; AMR sample for sample with
// opencore-amrnb called directly (this ffmpeg has no libopencore_amrnb decoder) and within a
// tolerance of ffmpeg's own amrnb decoder (floating point, so never equal); AAC within a small
// tolerance of ffmpeg's AAC decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
}

#include "../qorserver/camera_test_support.h"
#include "qorserver/Simulator.h"
#include "testsupport/files.h"

namespace {

using Samples = std::vector<int16_t>;

std::string Qorcli(uint16_t port, const std::string& command) {
  return camtest::Run("QOR_PASSWORD=secret " QORCLI_EXE " --server 127.0.0.1:" + std::to_string(port) + " " +
                      command + " 2>/dev/null");
}

Samples AsSamples(const std::string& bytes, size_t from = 0) {
  Samples s(bytes.size() > from ? (bytes.size() - from) / 2 : 0);
  if (!s.empty()) std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
  return s;
}

// One channel of interleaved samples.
Samples Channel0(const Samples& s, int channels) {
  Samples out;
  for (size_t i = 0; i < s.size(); i += static_cast<size_t>(channels)) out.push_back(s[i]);
  return out;
}

Samples Ffmpeg(const std::string& input, const std::string& inputOptions) {
  const std::string out = input + ".ffmpeg.s16";
  camtest::Run("ffmpeg -v quiet -y " + inputOptions + " -i " + input + " -ac 1 -f s16le " + out);
  return AsSamples(testsupport::ReadFile(out));
}

// The storage-format file ("#!AMR\n", then frames) decoded frame by frame by opencore-amrnb.
Samples Opencore(const std::string& path) {
  static const int kFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
  const std::string amr = testsupport::ReadFile(path);
  Samples out;
  void* decoder = Decoder_Interface_init();
  for (size_t at = 6; at < amr.size();) {
    const auto* frame = reinterpret_cast<const unsigned char*>(amr.data() + at);
    const int bytes = kFrameBytes[(frame[0] >> 3) & 15];
    if (bytes == 0 || at + static_cast<size_t>(bytes) > amr.size()) break;
    short pcm[160];
    Decoder_Interface_Decode(decoder, frame, pcm, 0);
    out.insert(out.end(), pcm, pcm + 160);
    at += static_cast<size_t>(bytes);
  }
  Decoder_Interface_exit(decoder);
  return out;
}

// Where each block the engine played starts in the engine's output and in the reference.
struct Placed {
  size_t at = 0;      // in the played samples
  size_t from = 0;    // in the reference
  size_t length = 0;  // samples (less than a block only for the one cut off at the end)
};

// Blocks of the played samples that equal the reference exactly, with the device's silence
// between them skipped. Blocks may be missing (dropped) but never come out of order; a stretch
// that is neither silence nor a block of the reference fails.
std::vector<Placed> PlaceExactly(const Samples& played, const Samples& ref, size_t block, size_t frame) {
  std::vector<Placed> out;
  size_t p = 0, q = 0;
  auto equal = [&](size_t at, size_t from, size_t n) {
    return from + n <= ref.size() && std::equal(played.begin() + at, played.begin() + at + n, ref.begin() + from);
  };
  while (p < played.size()) {
    const size_t n = std::min(block, played.size() - p);
    size_t found = SIZE_MAX;
    if (equal(p, q, n)) {
      found = q;
    } else if (played[p] != 0) {
      // A block after a gap: found by its first sound, then moved back to its frame boundary
      // over the zeros it may begin with.
      for (size_t from = q; from < ref.size() && found == SIZE_MAX; ++from) {
        const size_t back = from % frame;
        if (back <= p && equal(p - back, from - back, std::min(block, played.size() - (p - back)))) {
          p -= back;
          found = from - back;
        }
      }
    }
    if (found != SIZE_MAX) {
      const size_t length = std::min(block, played.size() - p);
      out.push_back(Placed{p, found, length});
      p += length;
      q = found + length;
    } else if (played[p] == 0) {
      ++p;  // the device's silence
    } else {
      ADD_FAILURE() << "played sample " << p << " begins no block of the reference";
      return out;
    }
  }
  return out;
}

double SnrDb(const Samples& played, size_t at, const Samples& ref, size_t from, size_t n) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n && from + i < ref.size(); ++i) {
    const double d = static_cast<double>(played[at + i]) - ref[from + i];
    signal += static_cast<double>(played[at + i]) * played[at + i];
    noise += d * d;
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// Blocks of the played samples placed at the reference frame where they come closest.
std::vector<Placed> PlaceClosest(const Samples& played, const Samples& ref, size_t block, size_t frame) {
  std::vector<Placed> out;
  size_t p = 0;
  while (p < played.size()) {
    if (played[p] == 0) {
      ++p;
      continue;
    }
    const size_t n = std::min(block, played.size() - p);
    Placed best{p, 0, n};
    double bestSnr = -1e9;
    for (size_t from = 0; from + n <= ref.size(); from += frame) {
      const double snr = SnrDb(played, p, ref, from, n);
      if (snr > bestSnr) {
        bestSnr = snr;
        best.from = from;
      }
    }
    out.push_back(best);
    p += n;
  }
  return out;
}

struct Listened {
  std::string summary;
  std::string codec;
  int rate = 0, channels = 0;
  unsigned long long blocks = 0;
  Samples played;  // channel 0
};

Listened ReadListen(const std::string& summary, const std::string& wav) {
  Listened l;
  l.summary = summary;
  char codec[16] = {};
  int camera = 0, ch = 0;
  double seconds = 0;
  EXPECT_EQ(std::sscanf(summary.c_str(), "listen channel %d:%d codec=%15s rate=%d channels=%d blocks=%llu seconds=%lf",
                        &camera, &ch, codec, &l.rate, &l.channels, &l.blocks, &seconds),
            7)
      << summary;
  l.codec = codec;
  // ffprobe reads the file as a WAV of that format.
  const std::string probe =
      camtest::Run("ffprobe -v quiet -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + wav);
  EXPECT_EQ(probe, "pcm_s16le," + std::to_string(l.rate) + "," + std::to_string(l.channels) + "\n");
  const std::string bytes = testsupport::ReadFile(wav);
  EXPECT_GT(bytes.size(), 44u);
  if (l.channels > 0) l.played = Channel0(AsSamples(bytes, 44), l.channels);
  return l;
}

// Most blocks reported were played, most of them one after another in the reference. Those
// still waiting for the device when the run ended (up to five) are not played, and a machine
// too busy to feed the device in time makes the renderer drop some.
void ExpectMostPlayed(const std::vector<Placed>& placed, unsigned long long reported, const char* name) {
  size_t contiguous = 0;
  for (size_t i = 1; i < placed.size(); ++i) contiguous += placed[i].from == placed[i - 1].from + placed[i - 1].length;
  std::printf("[ info ] %s: %zu of %llu blocks played, %zu right after the one before\n", name, placed.size(),
              reported, contiguous);
  EXPECT_GE(placed.size() * 2, reported);
  EXPECT_GE(contiguous * 2, placed.size());
}

TEST(ListenTest, PlayedSoundEqualsOutsideDecodesOfTheFramesSent) {
  testsupport::TempDir dir("listen_e2e");
  struct Camera {
    const char* name;
    int channel;
    qorsim::AudioCodec codec;
    int rate;
    qorsim::AudioSignal signal;
  };
  const Camera cameras[] = {{"A-law", 0, qorsim::AudioCodec::kG711A, 8000, qorsim::AudioSignal::kSpeech},
                            {"AMR", 1, qorsim::AudioCodec::kAmr, 8000, qorsim::AudioSignal::kSpeech},
                            {"AAC", 2, qorsim::AudioCodec::kAac, 16000, qorsim::AudioSignal::kTone}};
  std::vector<qorsim::ChannelConfig> channels;
  for (const Camera& c : cameras) {
    qorsim::ChannelConfig ch = camtest::Channel(c.channel, qorsim::VideoCodec::kH264, 1, 64);
    ch.fps = 5;
    ch.audioCodec = c.codec;
    ch.audioSampleRate = c.rate;
    ch.audioSignal = c.signal;
    ch.referenceDir = dir.Path();
    channels.push_back(ch);
  }
  qorsim::Simulator sim(camtest::OneCameraConfig(channels));
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  constexpr int kSeconds = 6;
  std::vector<std::string> summaries(std::size(cameras));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(cameras); ++i) {
    runs.emplace_back([&, i] {
      summaries[i] = Qorcli(sim.ControlPort(), "listen 10:" + std::to_string(cameras[i].channel) + " --seconds " +
                                                   std::to_string(kSeconds) + " --wav-out " +
                                                   dir.File("listen" + std::to_string(i) + ".wav"));
    });
  }
  for (auto& t : runs) t.join();
  sim.Stop();

  // Each channel was streamed once: its reference record is stream 1, 2 or 3.
  auto reference = [&](int channel, const char* extension) {
    for (int stream = 1; stream <= 3; ++stream) {
      const std::string path = dir.File("cam10-ch" + std::to_string(channel) + "-s" + std::to_string(stream) + extension);
      if (!testsupport::ReadFile(path).empty()) return path;
    }
    return std::string();
  };

  for (size_t i = 0; i < std::size(cameras); ++i) {
    const Camera& c = cameras[i];
    SCOPED_TRACE(c.name);
    std::printf("[ info ] %s: %s", c.name, summaries[i].c_str());
    const Listened l = ReadListen(summaries[i], dir.File("listen" + std::to_string(i) + ".wav"));
    EXPECT_EQ(l.rate, c.rate);
    ASSERT_GE(l.blocks, 10u) << "the camera's sound was decoded";

    if (c.codec == qorsim::AudioCodec::kG711A) {
      EXPECT_EQ(l.codec, "alaw");
      const std::string sent = reference(c.channel, ".alaw");
      ASSERT_FALSE(sent.empty());
      const auto placed = PlaceExactly(l.played, Ffmpeg(sent, "-f alaw -ar 8000 -ac 1"), 2400, 160);
      ExpectMostPlayed(placed, l.blocks, c.name);
    } else if (c.codec == qorsim::AudioCodec::kAmr) {
      EXPECT_EQ(l.codec, "amr");
      const std::string sent = reference(c.channel, ".amr");
      ASSERT_FALSE(sent.empty());
      const auto placed = PlaceExactly(l.played, Opencore(sent), 2400, 160);
      ExpectMostPlayed(placed, l.blocks, c.name);
      const Samples ffmpeg = Ffmpeg(sent, "-c:a amrnb");
      double worst = 200;
      for (const Placed& b : placed) worst = std::min(worst, SnrDb(l.played, b.at, ffmpeg, b.from, b.length));
      std::printf("[ info ] AMR: %zu blocks equal opencore-amrnb's; against ffmpeg's amrnb the worst block is %.1f dB\n",
                  placed.size(), worst);
      EXPECT_GE(worst, 6.0) << "far from ffmpeg's amrnb decoder";
    } else {
      EXPECT_EQ(l.codec, "aac");
      const std::string sent = reference(c.channel, ".aac");
      ASSERT_FALSE(sent.empty());
      // 24,576-byte blocks: 6144 samples of one channel when FAAD2 gives two, 12288 with one.
      const size_t block = 24576 / 2 / static_cast<size_t>(l.channels);
      const Samples ffmpeg = Ffmpeg(sent, "-f aac");
      const auto placed = PlaceClosest(l.played, ffmpeg, block, 1024);
      ExpectMostPlayed(placed, l.blocks, c.name);
      double worst = 200, worstAfterFirst = 200;
      for (size_t k = 0; k < placed.size(); ++k) {
        const double snr = SnrDb(l.played, placed[k].at, ffmpeg, placed[k].from, placed[k].length);
        worst = std::min(worst, snr);
        if (k > 0) worstAfterFirst = std::min(worstAfterFirst, snr);
      }
      std::printf("[ info ] AAC: %zu blocks against ffmpeg's decoder: worst %.1f dB, after the first %.1f dB\n",
                  placed.size(), worst, worstAfterFirst);
      EXPECT_GE(worst, 40.0);
      EXPECT_GE(worstAfterFirst, 80.0);
    }
  }
}

}  // namespace
