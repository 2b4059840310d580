// Talkback end to end: espeak-ng's speech is the microphone (SDL's disk capture), the engine
// sends it as AMR-NB to the simulator over loopback, and the simulator plays it back as WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amr_dll.h"
#include "lumora/CameraMngr.h"
#include "lumora/Lumora.h"
#include "sim_fixture.h"
#include "testsupport/files.h"
#include "testsupport/scoped_env.h"
#include "testsupport/speech.h"

namespace {

constexpr size_t kFrameSamples = 160;
constexpr size_t kWindow = 800;  // 100 ms

// The client writes a frame as one argument of at most 63 characters; bytes that need an escape
// pair take two. How many bytes of the frame go out.
size_t BytesSent(const std::string& frame) {
  size_t chars = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    chars += std::strchr(" ,\r\n\\", frame[i]) != nullptr || frame[i] == '\0' ? 2 : 1;
    if (63 - chars < 2) return i + 1;
  }
  return frame.size();
}

// The same encoder settings as the engine's talkback: DTX on, 12.2 kbit/s.
std::vector<std::string> EncodeOffline(const std::vector<int16_t>& speech) {
  void* encoder = nullptr;
  EXPECT_EQ(AMR_Encode_Init(&encoder, 1), 0);
  std::vector<std::string> frames;
  for (size_t at = 0; at + kFrameSamples <= speech.size(); at += kFrameSamples) {
    // The encoder filters its input in place.
    short block[kFrameSamples];
    std::copy(speech.begin() + at, speech.begin() + at + kFrameSamples, block);
    unsigned char out[AMR_MAX_FRAME_BYTES];
    const int n = AMR_Encode_Frame(encoder, block, out, 7, 0);
    frames.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
  AMR_Encode_Exit(&encoder);
  return frames;
}

std::vector<double> Envelope(const int16_t* samples, size_t n) {
  std::vector<double> out;
  for (size_t at = 0; at + kWindow <= n; at += kWindow) out.push_back(testsupport::Rms(samples + at, kWindow));
  return out;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i] / n, mb += b[i] / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST(Talkback, SpokenWordsReachTheCameraAsTheSameAmrFramesAndPlayBackAsSpeech) {
  if (!testsupport::SpeechToolsPresent()) GTEST_SKIP() << "espeak-ng and sox are needed (tools/install-deps.sh)";
  std::string error;
  std::vector<int16_t> speech =
      testsupport::RenderSpeech("Talkback check. The camera should hear these words clearly.", &error);
  ASSERT_FALSE(speech.empty()) << error;
  speech.resize((speech.size() + kFrameSamples - 1) / kFrameSamples * kFrameSamples, 0);
  testsupport::TempDir dir("talkback-e2e");
  ASSERT_TRUE(testsupport::WriteFile(dir.File("mic.raw"),
                                     std::string(reinterpret_cast<const char*>(speech.data()), speech.size() * 2)));
  testsupport::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  testsupport::ScopedEnv mic("SDL_DISKAUDIOFILEIN", dir.File("mic.raw").c_str());

  qorsim::Simulator sim(itest::SmallConfig());
  ASSERT_TRUE(sim.Start(&error)) << error;
  ASSERT_EQ(CLumora::Initialize(nullptr), 0);
  CCameraMngr* mgr = CCameraMngr::getInstance();
  _CAM_SERVER_INFO server{};
  ASSERT_EQ(mgr->ConnectServer("127.0.0.1", sim.ControlPort(), "admin", "secret", &server, VN_CONNECT_UDP), 0);
  _CAM_GROUP_INFO* groups = nullptr;
  ASSERT_EQ(mgr->RetrieveCamGroupArrayFromServer(server.serverId, &groups), 2);
  mgr->FreeCamGroupArray(groups);
  _CAM_INFO* cams = nullptr;
  ASSERT_GT(mgr->RetrieveCamArrayFromServer(server.serverId, 1, &cams), 0);
  mgr->FreeCamArray(cams);
  const uint32_t word = qorsim::ChannelWord(itest::kCam10, 0);
  CLumora* player = CLumora::getInstance(1);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(mgr->AssignPlayer(1, static_cast<int>(word)), 0);

  const size_t spokenFrames = speech.size() / kFrameSamples;
  ASSERT_EQ(player->Mic_UnMute(1), 0);
  const bool heard = itest::WaitUntil([&] { return sim.TalkbackFrames(word).size() >= spokenFrames + 20; },
                                      static_cast<int>(speech.size() / 8) + 10000);
  player->Mic_Mute();
  ASSERT_TRUE(heard) << sim.TalkbackFrames(word).size() << " of " << spokenFrames << " frames";

  // Byte for byte what lib_amr_dll makes of the same sound, but for tails the argument limit cut.
  const std::vector<std::string> offline = EncodeOffline(speech);
  const std::vector<std::string> received = sim.TalkbackFrames(word);
  size_t cut = 0;
  for (size_t i = 0; i < offline.size(); ++i) {
    const size_t sent = BytesSent(offline[i]);
    ASSERT_EQ(received[i], offline[i].substr(0, sent)) << "frame " << i;
    cut += sent < offline[i].size();
  }
  EXPECT_LT(cut, offline.size() / 20);
  RecordProperty("frames_compared", static_cast<int>(offline.size()));
  RecordProperty("frames_cut_by_the_argument_limit", static_cast<int>(cut));

  qorsim::ControlPort script(&sim);
  const std::string wav = dir.File("heard.wav");
  ASSERT_EQ(script.Execute("talkback 10 0 wav " + wav).rfind("OK ", 0), 0u);
  const std::string file = testsupport::ReadFile(wav);
  ASSERT_GE(file.size(), 44 + speech.size() * 2);
  std::vector<int16_t> played((file.size() - 44) / 2);
  std::memcpy(played.data(), file.data() + 44, played.size() * 2);

  const double spokenRms = testsupport::Rms(speech.data(), speech.size());
  const double playedRms = testsupport::Rms(played.data(), speech.size());
  EXPECT_GT(spokenRms, 300);
  EXPECT_GT(playedRms, 0.5 * spokenRms);
  EXPECT_LT(playedRms, 1.5 * spokenRms);
  // Words and pauses fall where they were spoken.
  const double correlation =
      Correlation(Envelope(speech.data(), speech.size()), Envelope(played.data(), speech.size()));
  EXPECT_GT(correlation, 0.9);
  RecordProperty("spoken_rms", static_cast<int>(spokenRms));
  RecordProperty("played_rms", static_cast<int>(playedRms));
  RecordProperty("envelope_correlation_x1000", static_cast<int>(correlation * 1000));
  // After the speech the microphone file is silent, and so is what the camera plays.
  const size_t tail = played.size() - speech.size();
  EXPECT_LT(testsupport::Rms(played.data() + speech.size(), tail), 0.02 * spokenRms);

  CLumora::releaseInstance(1);
  mgr->DisconnectServer(server.serverId);
  sim.Stop();
  CLumora::UnInitialize();
}

}  // namespace
