// The player's microphone against the simulator: the recorder's frames through SDL's disk
// capture, the client feed, and when a player talks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioRecorder.h"
#include "lumora/CameraMngr.h"
#include "player_fixture.h"
#include "player_log_capture.h"
#include "protocol/LumoraProto.h"
#include "qorserver/Simulator.h"
#include "testsupport/files.h"
#include "vennet/Vennet.h"

namespace {

// The microphone: SDL's disk driver reading a minute of a warbling tone.
class MicrophoneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pcm;
    // 480000 samples at 8000 per second, written as 16-bit little-endian mono. The amplitude of
    // 8000 stays well within the sample range.
    for (int i = 0; i < 8000 * 60; ++i) {
      const double t = i / 8000.0;
      const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (400 + 200 * std::sin(3 * t)) * t));
      pcm.push_back(static_cast<char>(v & 0xFF));
      pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    ASSERT_TRUE(testsupport::WriteFile(dir_.File("mic.raw"), pcm));
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", dir_.File("mic.raw").c_str(), 1);
  }

 private:
  testsupport::TempDir dir_{"talkback-mic"};
};

// GoogleTest sets up environments in the order they were added, so the SDL variables are in place
// before the engine's environment is set up.
const auto* const kMic = ::testing::AddGlobalTestEnvironment(new MicrophoneEnvironment);
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ptest::EngineEnvironment);

// One TAUDDAT line as the simulator received it.
struct TalkLine {
  int sequence = 0;
  int session = 0;
  std::vector<std::string> frames;  // unescaped
};

// Splits at single spaces: two in a row give an empty field, a trailing one adds nothing. Frames
// survive this because their own spaces are escaped.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::vector<TalkLine> TalkLines(const qorsim::Simulator& sim) {
  std::vector<TalkLine> out;
  for (const std::string& line : sim.AllReceivedLines()) {
    const std::vector<std::string> t = Split(line);
    // In "TAUDDAT 812, 65537 ab" the second field is "812,"; atoi stops at the comma. Lines
    // without a session field are passed over.
    if (t.size() < 3 || t[0] != "TAUDDAT") continue;
    TalkLine l;
    l.sequence = std::atoi(t[1].c_str());
    l.session = std::atoi(t[2].c_str());
    for (size_t i = 3; i < t.size(); ++i) {
      std::string bytes(t[i].size(), '\0');
      bytes.resize(LumoraProto::ProtoUnescape(t[i].data(), static_cast<int>(t[i].size()), bytes.data(), 1));
      l.frames.push_back(bytes);
    }
    out.push_back(l);
  }
  return out;
}

bool IsAmrFrame(const std::string& frame) {
  // Tests the padding bits of an AMR frame header, the top bit and the lowest two, which must be
  // zero. 0x3C passes, 0x81 does not. The rest of the frame is not examined.
  return !frame.empty() && (static_cast<uint8_t>(frame[0]) & 0x83) == 0;
}

int Word(int camera, int channel) {
  return static_cast<int>(qorsim::ChannelWord(camera, channel));
}

class TalkbackPlayerTest : public ::testing::Test {
 protected:
  // Builds a fresh simulator for each case with one group and two cameras, then logs in and
  // fetches both lists. Lines received in an earlier case therefore cannot be counted in a later
  // one.
  void SetUp() override {
    ptest::StartEngine();
    mgr_ = CCameraMngr::getInstance();
    static int next = 300;  // fresh camera ids when several cases share a process
    a_ = next;
    b_ = next + 1;
    next += 10;
    qorsim::SimConfig c;
    c.serverName = "Talkback Qor";
    c.users = {{"admin", "secret"}};
    c.groups = {{1, "Lobby", "front", 0}};
    for (int id : {a_, b_}) {
      qorsim::CameraConfig cam;
      cam.id = id;
      cam.groupId = 1;
      cam.ip = "10.1.0." + std::to_string(id % 200);
      cam.name = "Cam" + std::to_string(id);
      qorsim::ChannelConfig ch;
      ch.id = 0;
      ch.name = "main";
      ch.fps = 5;
      ch.bitrateKbps = 32;
      ch.source = qorsim::VideoSource::kSynthetic;
      cam.channels = {ch};
      c.cameras.push_back(cam);
    }
    sim_ = std::make_unique<qorsim::Simulator>(c);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    ASSERT_EQ(mgr_->ConnectServer("127.0.0.1", sim_->ControlPort(), "admin", "secret", &server_, VN_CONNECT_UDP),
              0);
    _CAM_GROUP_INFO* groups = nullptr;
    // The return values are counts, one group here and two cameras below. The manager allocates
    // the arrays, and they go back through its matching free calls.
    ASSERT_EQ(mgr_->RetrieveCamGroupArrayFromServer(server_.serverId, &groups), 1);
    mgr_->FreeCamGroupArray(groups);
    _CAM_INFO* cams = nullptr;
    ASSERT_EQ(mgr_->RetrieveCamArrayFromServer(server_.serverId, 1, &cams), 2);
    mgr_->FreeCamArray(cams);
  }
  // Players are released while their server is still connected, and the simulator stops last.
  // GoogleTest also calls this after a failed assertion in SetUp; sim_ is set before the first of
  // those.
  void TearDown() override {
    for (int i : players_) CLumora::releaseInstance(i);
    mgr_->DisconnectServer(server_.serverId);
    sim_->Stop();
  }
  // Notes the index for release in TearDown. Camera 0 leaves the player without a session, which
  // the refusal test needs.
  CLumora* Player(int index, int camera) {
    CLumora* p = CLumora::getInstance(index);
    EXPECT_NE(p, nullptr);
    players_.push_back(index);
    if (camera != 0) {
      EXPECT_EQ(mgr_->AssignPlayer(index, Word(camera, 0)), 0);
    }
    return p;
  }
  bool WaitLines(size_t n, int session) {
    return ptest::WaitFor(
        [&] {
          // Counts the session's lines since the simulator started, so a caller that waits twice
          // must ask for the total, not for the new ones.
          size_t seen = 0;
          for (const TalkLine& l : TalkLines(*sim_)) seen += l.session == session;
          return seen >= n;
        },
        10000);
  }

  CCameraMngr* mgr_ = nullptr;
  int a_ = 0, b_ = 0;
  std::unique_ptr<qorsim::Simulator> sim_;
  _CAM_SERVER_INFO server_{};
  std::vector<int> players_;
};

TEST_F(TalkbackPlayerTest, TwoPlayersGetTheSameFramesUnderOneSequenceEachWithItsSession) {
  CLumora* first = Player(1, a_);
  CLumora* second = Player(2, b_);
  ASSERT_EQ(first->Mic_UnMute(1), 0);
  ASSERT_EQ(second->Mic_UnMute(1), 0);
  // The second player joined later, so waiting for its lines also leaves time for the first one's.
  ASSERT_TRUE(WaitLines(4, Word(b_, 0)));
  first->Mic_Mute();
  second->Mic_Mute();

  // Lines of one captured buffer share a sequence number.
  std::map<int, std::map<int, TalkLine>> bySequence;
  // Groups lines by sequence and then by session, so the two copies of one captured buffer end up
  // side by side.
  for (const TalkLine& l : TalkLines(*sim_)) bySequence[l.sequence][l.session] = l;
  int both = 0;
  for (const auto& [sequence, sessions] : bySequence) {
    ASSERT_LE(sessions.size(), 2u) << sequence;
    for (const auto& [session, line] : sessions) {
      EXPECT_TRUE(session == Word(a_, 0) || session == Word(b_, 0)) << session;
      // 2880 bytes of capture: nine AMR frames of 160 samples.
      EXPECT_EQ(line.frames.size(), 9u);
      for (const std::string& f : line.frames) EXPECT_TRUE(IsAmrFrame(f));
    }
    // With two entries in the map, begin and rbegin are the two sessions, whose frames must be
    // identical.
    if (sessions.size() == 2) {
      ++both;
      EXPECT_EQ(sessions.begin()->second.frames, sessions.rbegin()->second.frames) << sequence;
    }
  }
  // Four lines of the second player were awaited; one may lack its partner at the edges, where a
  // single player is registered.
  EXPECT_GE(both, 3);
  EXPECT_FALSE(CAudioRecorder::Existing()->IsRegistered(first));
}

TEST_F(TalkbackPlayerTest, MicUnMuteWithAmrOnOnePlayerSwitchesEveryTalkback) {
  CLumora* first = Player(1, a_);
  CLumora* second = Player(2, b_);
  PlayerLogCapture log;
  // The argument picks the codec, 0 for G.723.1 and 1 for AMR.
  ASSERT_EQ(first->Mic_UnMute(0), 0);
  ASSERT_EQ(second->Mic_UnMute(0), 0);
  ASSERT_TRUE(ptest::WaitFor([&] { return log.Count("G.723.1 talkback not sent: no G.723.1 encoder") > 0; }));
  // This build has no G.723.1 encoder: nothing goes out for those buffers, and it is said once.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(TalkLines(*sim_).empty());
  EXPECT_EQ(log.Count("G.723.1 talkback not sent: no G.723.1 encoder"), 1);
  EXPECT_EQ(log.LevelOf("G.723.1 talkback not sent: no G.723.1 encoder"), 5);

  // Just the second player asks for AMR, but the wait is for lines of the first one's session: the
  // codec choice is shared by all players.
  ASSERT_EQ(second->Mic_UnMute(1), 0);
  ASSERT_TRUE(WaitLines(2, Word(a_, 0)));
  first->Mic_Mute();
  second->Mic_Mute();
  for (int word : {Word(a_, 0), Word(b_, 0)}) {
    // The simulator must have decoded sound for both sessions and met no frame it could not
    // decode.
    EXPECT_FALSE(sim_->TalkbackPcm(static_cast<uint32_t>(word)).empty()) << word;
    EXPECT_EQ(sim_->TalkbackUndecoded(static_cast<uint32_t>(word)), 0u) << word;
  }
}

TEST_F(TalkbackPlayerTest, FedPcmIsCutToTenAmrFramesAndEncodedFramesGoAsTheyAre) {
  CLumora* p = Player(1, a_);
  ASSERT_EQ(p->SetAudioInFromClient(true), 0);
  // 3520 bytes are 1760 samples, or eleven frames of 160. One more than the ten expected in the
  // line shows that the surplus is dropped; a second PCM line would break the count of two below.
  std::vector<unsigned char> pcm(3520);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const auto v = static_cast<int16_t>(6000 * std::sin(i * 0.3));
    pcm[2 * i] = static_cast<unsigned char>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  ASSERT_EQ(p->FeedAudioInDataFromClient(pcm.data(), static_cast<int>(pcm.size()), 0), 0);
  // Contains bytes that are escaped on the way, so an exact match at the other end shows that the
  // frame passed unencoded and was restored in full.
  unsigned char encoded[] = {0x3C, ' ', ',', '\\', 0, '\r', '\n', 'x'};
  ASSERT_EQ(p->FeedAudioInDataFromClient(encoded, sizeof(encoded), 1), 0);
  ASSERT_TRUE(WaitLines(2, Word(a_, 0)));

  const std::vector<TalkLine> lines = TalkLines(*sim_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].frames.size(), 10u);
  for (const std::string& f : lines[0].frames) EXPECT_TRUE(IsAmrFrame(f));
  ASSERT_EQ(lines[1].frames.size(), 1u);
  EXPECT_EQ(lines[1].frames[0], std::string(reinterpret_cast<char*>(encoded), sizeof(encoded)));
  // A feed takes one sequence number, and the mask allows for the wrap after 65535.
  EXPECT_EQ(lines[1].sequence, (lines[0].sequence + 1) & 0xFFFF);
  // Type 0 is PCM and type 1 an encoded frame; other values such as 2 are refused.
  EXPECT_EQ(p->FeedAudioInDataFromClient(encoded, sizeof(encoded), 2), -3);
}

TEST_F(TalkbackPlayerTest, MicrophoneAndFeedRefusals) {
  CLumora* assigned = Player(1, a_);
  CLumora* alone = Player(2, 0);
  // Two full frames of silence, so the refusals below are not caused by too little data.
  unsigned char pcm[640] = {};
  // No client feed asked for.
  EXPECT_EQ(assigned->FeedAudioInDataFromClient(pcm, sizeof(pcm), 0), -3);
  // A feed, but no camera session.
  ASSERT_EQ(alone->SetAudioInFromClient(true), 0);
  EXPECT_EQ(alone->FeedAudioInDataFromClient(pcm, sizeof(pcm), 0), -3);
  // The microphone is refused while the client feeds.
  EXPECT_EQ(alone->Mic_UnMute(1), -3);
  // A refused unmute must not leave the microphone state switched on.
  EXPECT_FALSE(alone->GetMicState());

  // Asking for the client feed switches a microphone off.
  ASSERT_EQ(assigned->Mic_UnMute(1), 0);
  EXPECT_TRUE(CAudioRecorder::Existing()->IsRegistered(assigned));
  ASSERT_EQ(assigned->SetAudioInFromClient(true), 0);
  // The wanted state and the registration with the recorder are kept separately, so both are
  // checked.
  EXPECT_FALSE(assigned->GetMicState());
  EXPECT_FALSE(CAudioRecorder::Existing()->IsRegistered(assigned));
}

TEST_F(TalkbackPlayerTest, StopLeavesTheMicrophoneOnForTheNextStartAndResetSwitchesItOff) {
  CLumora* p = Player(1, a_);
  ASSERT_EQ(p->Load(), 0);
  ASSERT_EQ(p->Mic_UnMute(1), 0);
  ASSERT_EQ(p->Start(), 0);
  CAudioRecorder* recorder = CAudioRecorder::Existing();
  EXPECT_TRUE(recorder->IsRegistered(p));
  ASSERT_EQ(p->Stop(), 0);
  // Stop takes the player out of the recorder but keeps the wish for the microphone, which is why
  // the next Start registers it again without another Mic_UnMute.
  EXPECT_FALSE(recorder->IsRegistered(p));
  EXPECT_TRUE(p->GetMicState());
  ASSERT_EQ(p->Start(), 0);
  EXPECT_TRUE(recorder->IsRegistered(p));
  // Reset on a running player clears that wish as well as the registration.
  ASSERT_EQ(p->Reset(), 0);
  EXPECT_FALSE(p->GetMicState());
  EXPECT_FALSE(recorder->IsRegistered(p));
  ASSERT_EQ(p->Stop(), 0);
  ASSERT_EQ(p->Unload(), 0);
}

TEST_F(TalkbackPlayerTest, AReleasedPlayerLeavesTheRecorder) {
  CLumora* p = Player(3, a_);
  ASSERT_EQ(p->Mic_UnMute(1), 0);
  CLumora::releaseInstance(3);
  // Index 3 is already released; clearing the list keeps TearDown from releasing it a second time.
  players_.clear();
  // After the release p serves just as a key for the lookup and must not be dereferenced here.
  EXPECT_FALSE(CAudioRecorder::Existing()->IsRegistered(p));
}

}  // namespace
