// lib_amr_dll: 12.2 kbit/s storage-format frames out of the encoder, speech back out of the decoder,
// and no crash on the null handles and bad modes a careless caller can pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr_dll.h"

namespace {

std::vector<short> Tone(int frames, double hz) {
  std::vector<short> pcm(static_cast<size_t>(frames) * AMR_FRAME_SAMPLES);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(8000 * std::sin(2 * M_PI * hz * i / 8000.0));
  return pcm;
}

TEST(AmrDll, ToneSurvivesAnEncodeDecodeRoundTripAt12k2) {
  void* enc = nullptr;
  void* dec = nullptr;
  ASSERT_EQ(AMR_Encode_Init(&enc, 0), 0);
  ASSERT_EQ(AMR_Decode_Init(&dec), 0);
  const int frames = 50;
  const std::vector<short> in = Tone(frames, 440);
  std::vector<short> out(in.size());
  for (int f = 0; f < frames; ++f) {
    unsigned char frame[AMR_MAX_FRAME_BYTES] = {};
    const std::vector<short> before(in.begin() + f * AMR_FRAME_SAMPLES, in.begin() + (f + 1) * AMR_FRAME_SAMPLES);
    ASSERT_EQ(AMR_Encode_Frame(enc, &in[f * AMR_FRAME_SAMPLES], frame, 7, 0), 32);
    ASSERT_TRUE(std::equal(before.begin(), before.end(), in.begin() + f * AMR_FRAME_SAMPLES)) << "input changed";
    EXPECT_EQ(frame[0], 0x3C);  // frame type 7, quality bit
    AMR_Decode_Frame(dec, frame, &out[f * AMR_FRAME_SAMPLES], 0);
  }
  // The codec delays by a few samples; compare energies over the settled half and find the
  // best-aligned correlation.
  double best = 0;
  for (int lag = 0; lag < 80; ++lag) {
    double num = 0, ea = 0, eb = 0;
    for (size_t i = in.size() / 2; i + lag < in.size(); ++i) {
      num += double(in[i]) * out[i + lag];
      ea += double(in[i]) * in[i];
      eb += double(out[i + lag]) * out[i + lag];
    }
    best = std::max(best, num / std::sqrt(ea * eb));
  }
  EXPECT_GT(best, 0.9);
  AMR_Encode_Exit(&enc);
  AMR_Decode_Exit(&dec);
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(dec, nullptr);
}

TEST(AmrDll, NullHandlesAndBadModesGiveNothingOrSilence) {
  short pcm[AMR_FRAME_SAMPLES];
  for (short& s : pcm) s = 1234;
  unsigned char frame[AMR_MAX_FRAME_BYTES] = {0x3C};
  AMR_Decode_Frame(nullptr, frame, pcm, 0);
  for (short s : pcm) ASSERT_EQ(s, 0);
  EXPECT_EQ(AMR_Encode_Frame(nullptr, pcm, frame, 7, 0), 0);
  void* enc = nullptr;
  ASSERT_EQ(AMR_Encode_Init(&enc, 1), 0);
  EXPECT_EQ(AMR_Encode_Frame(enc, pcm, frame, 8, 0), 0);
  EXPECT_EQ(AMR_Encode_Frame(enc, pcm, frame, -1, 0), 0);
  AMR_Encode_Exit(&enc);
  AMR_Encode_Exit(&enc);  // twice is harmless
  void* none = nullptr;
  AMR_Decode_Exit(&none);
}

}  // namespace
