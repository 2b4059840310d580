// The camera directory read from the simulator, compressed and per command, checked against the
// configuration the simulator was started with.
#include <algorithm>

#include "DirectoryCache.h"
#include "integration/sim_fixture.h"

namespace {

using namespace itest;

// Runs during static initialisation, so the environment is registered before any test starts.
// googletest owns the pointer afterwards and deletes it itself.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

// Runs each TEST_P below once per directory mode. The mode is set outside the fixture object, so
// SetUp puts it in place before the body logs in, and TearDown clears it so that a later test does
// not inherit it.
class DirectoryTest : public SimTest, public ::testing::WithParamInterface<vndir::DirectoryMode> {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    vndir::SetDirectoryModeForTest(GetParam());
  }
  void TearDown() override {
    vndir::SetDirectoryModeForTest(std::nullopt);
    SimTest::TearDown();
  }
  bool Compressed() const { return GetParam() == vndir::DirectoryMode::kCompressed; }
};

// The result points into the given configuration, so it is valid only as long as that object; an
// unknown id gives nullptr.
const qorsim::CameraConfig* ConfiguredCamera(const qorsim::SimConfig& c, int id) {
  for (const qorsim::CameraConfig& cam : c.cameras)
    if (cam.id == id) return &cam;
  return nullptr;
}

TEST_P(DirectoryTest, GroupsCamerasAndChannelsMatchTheServer) {
  qorsim::Simulator* sim = StartSim();
  const qorsim::SimConfig& cfg = sim->Config();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  CameraGroupInfoList* groups = vn->GetAllCamerGroupInfoInServer(server);
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->size(), cfg.groups.size());
  size_t cameraTotal = 0;
  // Groups are walked in step with the configuration, so the server must keep its order. The size
  // check above keeps the iterator from running past the end.
  auto g = groups->begin();
  for (const qorsim::GroupConfig& want : cfg.groups) {
    SCOPED_TRACE("group " + std::to_string(want.id));
    const tagCameraGroupInfo* got = *g++;
    EXPECT_EQ(got->id, want.id);
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->desc, want.desc);
    // The compressed text carries no state and names no owner: the link fills both in.
    if (Compressed()) {
      EXPECT_EQ(got->state, 0);
      EXPECT_EQ(got->serverId, server);
    } else {
      EXPECT_EQ(got->state, want.state);
    }

    CameraInfoList* cams = vn->GetCameraDetailInfoInGroup(server, want.id);
    ASSERT_NE(cams, nullptr);
    // The configured cameras of this group, in configuration order, since the fetched list is
    // compared position by position.
    std::vector<const qorsim::CameraConfig*> expected;
    for (const qorsim::CameraConfig& c : cfg.cameras)
      if (c.groupId == want.id) expected.push_back(&c);
    ASSERT_EQ(cams->size(), expected.size());
    auto c = cams->begin();
    for (const qorsim::CameraConfig* wantCam : expected) {
      SCOPED_TRACE("camera " + std::to_string(wantCam->id));
      const tagCameraInfo* cam = *c++;
      EXPECT_EQ(cam->id, wantCam->id);
      EXPECT_EQ(cam->groupId, want.id);
      EXPECT_EQ(cam->extInfo, wantCam->extInfo);
      EXPECT_EQ(cam->ip, wantCam->ip);
      // The configured name is a std::string, so this compares the text, not addresses.
      EXPECT_EQ(cam->name, wantCam->name);
      EXPECT_EQ(cam->desc, wantCam->desc);
      EXPECT_EQ(cam->state, wantCam->state);

      CamChannelInfoList* chans = vn->RetrieveCameraChannelInfo(server, wantCam->id);
      ASSERT_NE(chans, nullptr);
      ASSERT_EQ(chans->size(), wantCam->channels.size());
      auto ch = chans->begin();
      for (const qorsim::ChannelConfig& wantCh : wantCam->channels) {
        EXPECT_EQ((*ch)->cameraId, wantCam->id);
        EXPECT_EQ((*ch)->channelId, wantCh.id);
        EXPECT_EQ((*ch)->name, wantCh.name);
        ++ch;
      }
      vn->DeleteList(chans);
    }
    // Summed before the list is given back, for the comparison with the link's own total below.
    cameraTotal += cams->size();
    vn->DeleteList(cams);
  }
  vn->DeleteList(groups);

  // Every fetched camera is now known to the link by id.
  CameraInfoList all;
  vn->GetAllCameraDetailInfo(all);
  EXPECT_EQ(all.size(), cameraTotal);
  // This list object belongs to the test, so it goes to FreeListInfo; lists returned by pointer go
  // to DeleteList.
  vn->FreeListInfo(all);
  tagCameraInfo one{};
  ASSERT_EQ(vn->GetCamDetailInfo(kCam20, one), 0);
  EXPECT_STREQ(one.name, ConfiguredCamera(cfg, kCam20)->name.c_str());
  // Adding 65536 leaves the low 16 bits as they were: 20 would become 65556, and 65556 - 65536 is
  // 20 again.
  EXPECT_EQ(vn->GetCamDetailInfo(kCam20 + 65536, one), 0) << "looked up by the low 16 bits";
  EXPECT_EQ(vn->GetCamDetailInfo(99, one), VN_NOTFOUND_CAMERA);

  // Channels of a camera the server does not have: an empty list, not a failure.
  CamChannelInfoList* none = vn->RetrieveCameraChannelInfo(server, 99);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
  vn->DeleteList(none);
}

// The list-filling forms always ask per command, whatever the mode.
TEST_P(DirectoryTest, ListFillingFormsAskTheInformationPort) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  CameraGroupInfoList groups;
  vn->GetAllCamerGroupInfoInServer(server, groups);
  // Must stop the test on a mismatch, because back() on an empty list is undefined.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.back()->id, 2);
  // Expected in both modes, whereas the pointer-returning form gives state 0 in compressed mode.
  EXPECT_EQ(groups.back()->state, 3) << "state comes from the group record";
  vn->FreeListInfo(groups);

  CameraInfoList cams;
  vn->GetCameraDetailInfoInGroup(server, 1, cams);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams.front()->id, kCam10);
  EXPECT_STREQ(cams.front()->desc, "above the door");
  EXPECT_EQ(cams.back()->id, kCam11);
  vn->FreeListInfo(cams);

  CamChannelInfoList chans;
  EXPECT_EQ(vn->RetrieveCameraChannelInfo(server, kCam10, chans), 0);
  ASSERT_EQ(chans.size(), 2u);
  EXPECT_EQ(chans.back()->cameraId, kCam10);
  EXPECT_EQ(chans.back()->channelId, 1);
  EXPECT_STREQ(chans.back()->name, "sub");
  vn->ClearCamChannelInfoList(chans);
}

// An unknown server id gives no group or camera list in either mode.
TEST_P(DirectoryTest, UnknownServerGivesNoList) {
  qorsim::Simulator* sim = StartSim();
  // A working login comes first, so the null results below are due to the server id and not to a
  // missing connection.
  ASSERT_NE(Login(sim), 0);
  EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(424242), nullptr);
  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(424242, 1), nullptr);
}

// Two modes times three tests give six, with names such as
// Modes/DirectoryTest.UnknownServerGivesNoList/Compressed.
INSTANTIATE_TEST_SUITE_P(Modes, DirectoryTest,
                         ::testing::Values(vndir::DirectoryMode::kCompressed,
                                           vndir::DirectoryMode::kPerCommand),
                         [](const ::testing::TestParamInfo<vndir::DirectoryMode>& p) {
                           // Suffixes must be unique within the suite; a third mode would also
                           // come out as "PerCommand" here and clash.
                           return p.param == vndir::DirectoryMode::kCompressed ? "Compressed" : "PerCommand";
                         });

}  // namespace
