// Directory queries against a scripted loopback server: the compressed fetch with its
// handshake, length and zlib payload, the cache queries, the per-command fetches and the
// fixed-record readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CameraResource/Camera.h"
#include "CameraResource/CameraGroup.h"
#include "CameraResource/CameraPool.h"
#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "DirectoryCache.h"
#include "data_peer.h"
#include "platform/message_box.h"
#include "protocol/VennetProto.h"

using namespace datapeer;

namespace {

// Compared byte for byte with the text handed to the box, so the encoding of this literal matters.
constexpr const char* kErrorText = "当从Qor接收数据时，网络通讯出错。";

std::mutex gBoxLock;
// The hook is a plain function pointer without a context argument, so the boxes it records live at
// namespace scope. gBoxLock guards them, and SetUp empties them for each test.
std::vector<std::pair<std::string, std::string>> gBoxes;

// A null text or caption is stored as an empty string, since building a std::string from a null
// pointer is undefined.
int RecordBox(const char* text, const char* caption, unsigned) {
  std::lock_guard<std::mutex> g(gBoxLock);
  gBoxes.emplace_back(text ? text : "", caption ? caption : "");
  return 1;
}

// Three bytes, lowest first: 65537 is 0x010001 and becomes 01 00 01. Bits above the 24th are
// dropped.
std::string LE24(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF)};
}

// The directory server's side: checks nothing itself, records the handshake, answers with
// a length and a payload (raw bytes, so tests can send malformed ones).
Script DirectoryAnswer(std::string lengthBytes, std::string payload, std::string* handshake = nullptr) {
  // Captures by value because the script runs after this function has returned. The handshake
  // pointer is copied too, so the string it points at must outlive the script.
  return [=](Conn& c) {
    const std::string n = c.Read(1);
    // The handshake is one length byte and then that many name bytes. The cast to uint8_t keeps a
    // length of 128 or more from turning negative where char is signed.
    const std::string name = n.empty() ? std::string() : c.Read(uint8_t(n[0]));
    if (handshake) *handshake = n + name;
    c.Write(lengthBytes);
    c.Write(payload);
  };
}

Script DirectoryText(const std::string& text, std::string* handshake = nullptr) {
  const std::string z = ZlibCompress(text);
  // The length sent is that of the compressed bytes, not of the text.
  return DirectoryAnswer(LE24(uint32_t(z.size())), z, handshake);
}

// Each line starts with its kind and ends every field with \v. A g line gives group id, name and
// description; a c line gives camera id, address, extInfo, name, description and state; an n line
// gives channel id and name. Position makes the links: a camera belongs to the group line above
// it, a channel to the camera line above it, so channel 2 is camera 10's and group 8 is empty.
const std::string kDirectory =
    "g\v7\vLobby\vGround floor\v\n"
    "c\v5\v10.0.0.5\v3\vDoor\vFront door\v0\v\n"
    "c\v16777226\v10.0.0.6\v0\vHall\v\v1\v\n"  // 0x0100000A: registered as camera 10
    "n\v2\vMain\v\n"
    "g\v8\vYard\v\v\n";

class DirectoryFetchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseShortTimings();
    Vennet::GetInstance();
  }

  void SetUp() override {
    vn = Vennet::GetInstance();
    // Forces the mode, so the tests do not depend on the default. TearDown passes nullopt to lift
    // the override again, and PerCommandTest replaces it after this SetUp has run.
    vndir::SetDirectoryModeForTest(vndir::DirectoryMode::kCompressed);
    {
      std::lock_guard<std::mutex> g(gBoxLock);
      gBoxes.clear();
    }
    plat::SetMessageBoxHook(&RecordBox);
    id = NextTestServerId();
    server = std::make_unique<RegisteredServer>(id, "operator", 0);
    ASSERT_TRUE(server->ok());
  }

  void TearDown() override {
    // The server goes first, while the hook and the forced mode are still in place.
    server.reset();
    plat::SetMessageBoxHook(nullptr);
    vndir::SetDirectoryModeForTest(std::nullopt);
  }

  // Returns a copy taken under the lock, so callers can inspect it without holding gBoxLock.
  std::vector<std::pair<std::string, std::string>> Boxes() {
    std::lock_guard<std::mutex> g(gBoxLock);
    return gBoxes;
  }

  // Fetches the compressed directory from peer; the returned ids in order.
  std::vector<int32_t> FetchGroups(const ScriptedPeer& peer) {
    // dirPort is one static value for all servers, unlike the per-server infoPort, so it has to be
    // set again before a fetch that should reach another peer.
    Vennet::dirPort = peer.port();
    CameraGroupInfoList* list = vn->GetAllCamerGroupInfoInServer(id);
    std::vector<int32_t> ids;
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return ids;
    for (auto* g : *list) ids.push_back(g->id);
    // The list belongs to the caller and goes back through DeleteList. Only the ids are kept, as
    // the entries are gone afterwards.
    vn->DeleteList(list);
    return ids;
  }

  // Null and an empty list both come back as an empty vector, but null also records a test
  // failure. Tests that expect null therefore call GetCameraDetailInfoInGroup directly.
  std::vector<int32_t> CameraIds(int32_t groupId) {
    std::vector<int32_t> ids;
    CameraInfoList* list = vn->GetCameraDetailInfoInGroup(id, groupId);
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return ids;
    for (auto* c : *list) ids.push_back(c->id);
    vn->DeleteList(list);
    return ids;
  }

  // Puts a camera where a fetch would: in a group of the server and in the global pool. Both
  // places are filled because the tests check that the pool loses a camera when its group drops
  // it. An ASSERT here leaves only this helper, not the calling test.
  void AddGroupWithCamera(int32_t groupId, int32_t cameraId, const char* name = "old") {
    auto* g = new CameraGroup(groupId, id, name, "", 0);
    ASSERT_EQ((*server)->AddGroup(g), 0);
    auto* c = new Camera(cameraId, groupId, "10.9.9.9", 0, "cam", "", 0);
    ASSERT_EQ(g->AddCamera(c), 0);
    ASSERT_EQ(vn->GetCameraPool()->Add(c), 0);
  }

  Vennet* vn = nullptr;
  int32_t id = 0;
  std::unique_ptr<RegisteredServer> server;
};

TEST_F(DirectoryFetchTest, CompressedFetchSendsTheUserNameAndFillsGroupsAndCache) {
  std::string handshake;
  ScriptedPeer peer(DirectoryText(kDirectory, &handshake));
  Vennet::dirPort = peer.port();
  CameraGroupInfoList* groups = vn->GetAllCamerGroupInfoInServer(id);
  ASSERT_TRUE(peer.WaitDone());
  // The name is preceded by its length as one byte, 8 for operator.
  EXPECT_EQ(handshake, std::string("\x08") + "operator");
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->size(), 2u);
  const tagCameraGroupInfo* g7 = groups->front();
  EXPECT_EQ(g7->id, 7);
  EXPECT_EQ(g7->serverId, id);
  EXPECT_STREQ(g7->name, "Lobby");
  EXPECT_STREQ(g7->desc, "Ground floor");
  EXPECT_EQ(g7->state, 0);
  EXPECT_EQ(groups->back()->id, 8);
  vn->DeleteList(groups);
  EXPECT_TRUE(Boxes().empty());

  // Cameras come from the cache, without another connection.
  CameraInfoList* cams = vn->GetCameraDetailInfoInGroup(id, 7);
  ASSERT_NE(cams, nullptr);
  ASSERT_EQ(cams->size(), 2u);
  const tagCameraInfo* c5 = cams->front();
  EXPECT_EQ(c5->id, 5);
  EXPECT_EQ(c5->groupId, 7);
  EXPECT_EQ(c5->extInfo, 3);
  EXPECT_STREQ(c5->ip, "10.0.0.5");
  EXPECT_STREQ(c5->name, "Door");
  EXPECT_STREQ(c5->desc, "Front door");
  EXPECT_EQ(c5->state, 0);
  EXPECT_EQ(cams->back()->id, 10);
  EXPECT_EQ(cams->back()->state, 1);
  vn->DeleteList(cams);
  // The lookup works on the low 16 bits too: 65536 + 10 is 0x1000A and finds the camera registered
  // as 10, just as 0x0100000A was cut to 10 when it was stored.
  Camera* found = vn->GetCameraPool()->Find(65536 + 10);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetId(), 10);
  // Still the one connection of the group fetch, which proves that the camera query was answered
  // from the cache.
  EXPECT_EQ(peer.accepted(), 1);

  CamChannelInfoList* chans = vn->RetrieveCameraChannelInfo(id, 10);
  ASSERT_NE(chans, nullptr);
  ASSERT_EQ(chans->size(), 1u);
  EXPECT_EQ(chans->front()->cameraId, 10);
  EXPECT_EQ(chans->front()->channelId, 2);
  EXPECT_STREQ(chans->front()->name, "Main");
  vn->DeleteList(chans);
  // Camera 5 is known but has no channel lines, and 999 is not in the directory at all. Both give
  // the same empty list.
  for (int32_t cam : {5, 999}) {
    CamChannelInfoList* none = vn->RetrieveCameraChannelInfo(id, cam);
    ASSERT_NE(none, nullptr) << cam;  // empty, not null
    EXPECT_TRUE(none->empty()) << cam;
    vn->DeleteList(none);
  }
}

// Every transfer failure shows the message box, reports the failure (null, where a server
// with no groups gives an empty list) and adopts nothing: the server keeps its groups and
// cameras, and its cached directory still answers.
TEST_F(DirectoryFetchTest, TransferFailuresShowTheBoxAndLeaveTheRegistryAsItWas) {
  struct Case {
    const char* what;
    // A function that makes the script, so the large payloads are built only when their case runs.
    // The lambdas hold good by reference, which works because it is declared before cases and
    // outlives them.
    std::function<Script()> script;  // null: the port refuses connections
  };
  const std::string good = ZlibCompress("g\v7\va\vb\v\n");
  // Each case breaks one thing only. The 65537-byte payload begins with a valid stream, so its
  // length alone can be the reason for refusal, and the cut stream announces its true shortened
  // length, so the transfer succeeds and only the unpacking can fail.
  const std::vector<Case> cases = {
      {"connection refused", nullptr},
      {"payload length 65537",
       [&] { return DirectoryAnswer(LE24(65537), good + std::string(65537 - good.size(), 'x')); }},
      {"text of 262144 bytes", [] { return DirectoryText(std::string(262144, 'a')); }},
      {"closed after the length",
       [&] { return DirectoryAnswer(LE24(uint32_t(good.size())), good.substr(0, 5)); }},
      {"closed before the length", [] { return DirectoryAnswer("\x10", ""); }},
      {"not a zlib stream", [] { return DirectoryAnswer(LE24(6), "abcdef"); }},
      {"zlib stream cut short",
       [&] { return DirectoryAnswer(LE24(uint32_t(good.size() - 3)), good.substr(0, good.size() - 3)); }},
      {"empty payload", [] { return DirectoryAnswer(LE24(0), ""); }},
  };
  {
    ScriptedPeer peer(DirectoryText(kDirectory));
    ASSERT_EQ(FetchGroups(peer), (std::vector<int32_t>{7, 8}));
  }
  ASSERT_EQ(CameraIds(7), (std::vector<int32_t>{5, 10}));
  // Group 99 is not in the directory. A failed fetch that was merged as an empty or partial
  // directory would remove it together with camera 4242.
  AddGroupWithCamera(99, 4242);
  CameraGroup* lobby = (*server)->FindGroup(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Emptied for each case, so that exactly one box per failed fetch can be required below.
      std::lock_guard<std::mutex> g(gBoxLock);
      gBoxes.clear();
    }
    // Both live until the end of the iteration, so the port keeps its behaviour during the fetch
    // and the checks after it. Only one of them is created per case.
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<RefusingPort> refusing;
    if (c.script) {
      peer = std::make_unique<ScriptedPeer>(c.script());
      Vennet::dirPort = peer->port();
    } else {
      refusing = std::make_unique<RefusingPort>();
      Vennet::dirPort = refusing->port();
    }
    EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id), nullptr);
    // Compares the pointer, not just the id: the group object must be the same one, not a fresh
    // copy.
    EXPECT_EQ((*server)->FindGroup(7), lobby);
    EXPECT_NE((*server)->FindGroup(8), nullptr);
    EXPECT_NE((*server)->FindGroup(99), nullptr);
    EXPECT_NE(vn->GetCameraPool()->Find(4242), nullptr);
    EXPECT_NE(vn->GetCameraPool()->Find(10), nullptr);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, kErrorText);
    EXPECT_EQ(boxes[0].second, "Info");
    CamChannelInfoList* chans = vn->RetrieveCameraChannelInfo(id, 10);
    ASSERT_NE(chans, nullptr);
    EXPECT_EQ(chans->size(), 1u) << "the cached directory is still the last good one";
    vn->DeleteList(chans);
    EXPECT_EQ(CameraIds(7), (std::vector<int32_t>{5, 10}));
  }

  // A directory that lists nothing is a success: an empty list, and the groups go.
  ScriptedPeer empty(DirectoryText("x\v\n"));
  // The x line is of no known kind, so the text unpacks well but yields no group. This is the line
  // between a failure, which changes nothing, and a good empty answer, which removes what is no
  // longer listed.
  EXPECT_TRUE(FetchGroups(empty).empty());
  EXPECT_EQ((*server)->FindGroup(7), nullptr);
  EXPECT_EQ(vn->GetCameraPool()->Find(10), nullptr);
}

// Each server's compressed directory stays its own: a fetch from one never replaces the
// other's groups, cameras or channels, nor fills a group of the same id.
TEST_F(DirectoryFetchTest, EachServerKeepsItsOwnDirectory) {
  const int32_t otherId = NextTestServerId();
  RegisteredServer other(otherId, "operator", 0);
  ASSERT_TRUE(other.ok());
  {
    ScriptedPeer peer(DirectoryText(kDirectory));
    EXPECT_EQ(FetchGroups(peer), (std::vector<int32_t>{7, 8}));
  }
  {
    // Uses group id 7 again on purpose, so a cache that looked groups up without the server id
    // would mix the two directories.
    ScriptedPeer peer(DirectoryText("g\v7\vElsewhere\v\v\nc\v66\v10.6.6.6\v0\vSix\v\v0\v\nn\v1\vOnly\v\n"));
    Vennet::dirPort = peer.port();
    CameraGroupInfoList* list = vn->GetAllCamerGroupInfoInServer(otherId);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_STREQ(list->front()->name, "Elsewhere");
    vn->DeleteList(list);
  }
  EXPECT_EQ(CameraIds(7), (std::vector<int32_t>{5, 10}));
  CameraInfoList* others = vn->GetCameraDetailInfoInGroup(otherId, 7);
  ASSERT_NE(others, nullptr);
  ASSERT_EQ(others->size(), 1u);
  EXPECT_EQ(others->front()->id, 66);
  vn->DeleteList(others);

  // Asks each server for its own camera and for the other's. Camera 10 and camera 66 have one
  // channel each, so 1 means found in the right directory and 0 means nothing leaked across.
  for (auto [serverId, cameraId, expected] : {std::tuple{id, 10, 1u}, std::tuple{id, 66, 0u},
                                              std::tuple{otherId, 66, 1u}, std::tuple{otherId, 10, 0u}}) {
    CamChannelInfoList* chans = vn->RetrieveCameraChannelInfo(serverId, cameraId);
    ASSERT_NE(chans, nullptr);
    EXPECT_EQ(chans->size(), expected) << "server " << serverId << " camera " << cameraId;
    vn->DeleteList(chans);
  }

  // A failed fetch of one server leaves the other's directory alone too.
  RefusingPort refusing;
  Vennet::dirPort = refusing.port();
  EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(otherId), nullptr);
  EXPECT_EQ(CameraIds(7), (std::vector<int32_t>{5, 10}));
  EXPECT_NE(other->FindGroup(7), nullptr);
}

TEST_F(DirectoryFetchTest, WithoutAHookTheBoxTextIsLogged) {
  plat::SetMessageBoxHook(nullptr);
  // The process id keeps test runs at the same time out of each other's log directory.
  const std::string dir = "/tmp/vennet_box_log_" + std::to_string(getpid());
  const std::string oldDir = ServerLinkLog().Directory();
  ServerLinkLog().SetDirectory(dir);
  RefusingPort refusing;
  Vennet::dirPort = refusing.port();
  EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id), nullptr);
  std::ifstream in(ServerLinkLog().TodayPath(), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The log is shared by the whole process, so its directory is put back before the checks. The
  // text is already read into a string by then.
  ServerLinkLog().SetDirectory(oldDir);
  EXPECT_NE(log.find(std::string("Info: ") + kErrorText), std::string::npos) << log;
  // The hook was taken away at the start, so the text may appear in the log only.
  EXPECT_TRUE(Boxes().empty());
  const std::string cleanup = "rm -rf " + dir;
  ASSERT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(DirectoryFetchTest, LimitsAreInclusive) {
  // A 65536-byte payload (a stream followed by padding) and 262143 bytes of text are fine.
  const std::string z = ZlibCompress("g\v7\va\vb\v\n");
  {
    // The zero bytes fill the payload up to 65536 behind the end of the zlib stream. Unpacking has
    // to stop at the stream's own end and accept the rest.
    ScriptedPeer peer(DirectoryAnswer(LE24(65536), z + std::string(65536 - z.size(), '\0')));
    EXPECT_EQ(FetchGroups(peer), std::vector<int32_t>{7});
  }
  {
    const std::string head = "g\v8\va\vb\v\n";
    // The head and a long run of x make 262143 bytes of text. The run has no kind that is known
    // and no line end, so group 8 remains the only result.
    ScriptedPeer peer(DirectoryText(head + std::string(262143 - head.size(), 'x')));
    EXPECT_EQ(FetchGroups(peer), std::vector<int32_t>{8});
  }
  EXPECT_TRUE(Boxes().empty());
}

// The merge goes by id. A listed group that already exists is left as it is, even where the
// directory has another name for it; a new id is added; an id that is missing goes, along with its
// cameras in the pool.
TEST_F(DirectoryFetchTest, RefetchKeepsListedGroupsAndDropsTheOthers) {
  AddGroupWithCamera(7, 5, "Old name");
  CameraGroup* before = (*server)->FindGroup(7);
  {
    ScriptedPeer peer(DirectoryText("g\v7\vNew name\v\v\ng\v8\vYard\v\v\n"));
    EXPECT_EQ(FetchGroups(peer), (std::vector<int32_t>{7, 8}));
  }
  // The existing group object stays, with its name and its camera.
  EXPECT_EQ((*server)->FindGroup(7), before);
  EXPECT_STREQ(before->GetInfo().name, "Old name");
  EXPECT_NE(vn->GetCameraPool()->Find(5), nullptr);
  {
    ScriptedPeer peer(DirectoryText("g\v8\vYard\v\v\n"));
    EXPECT_EQ(FetchGroups(peer), std::vector<int32_t>{8});
  }
  EXPECT_EQ((*server)->FindGroup(7), nullptr);
  EXPECT_EQ(vn->GetCameraPool()->Find(5), nullptr);
}

TEST_F(DirectoryFetchTest, CameraQueriesFromTheCache) {
  {
    // The added line follows the line of group 8, so it lists camera 5 a second time, now under
    // that group and with another address.
    ScriptedPeer peer(DirectoryText(kDirectory + "c\v5\v10.0.0.50\v0\vDup\v\v0\v\n"));
    EXPECT_EQ(FetchGroups(peer), (std::vector<int32_t>{7, 8}));
  }
  // Camera 5 is listed in groups 7 and 8: both groups get it, the pool keeps the first.
  EXPECT_EQ(CameraIds(7), (std::vector<int32_t>{5, 10}));
  EXPECT_EQ(CameraIds(8), std::vector<int32_t>{5});
  // Group 7 is both listed first and asked first, and the pool's camera 5 is the one that belongs
  // to it.
  Camera* five = vn->GetCameraPool()->Find(5);
  ASSERT_NE(five, nullptr);
  ASSERT_NE(five->GetGroup(), nullptr);
  EXPECT_EQ(five->GetGroup()->GetId(), 7);

  // A group the cache no longer holds merges an empty set.
  AddGroupWithCamera(50, 777);
  // Group 50 is known to the server but not to the cached directory. The query itself merges: it
  // succeeds with an empty list and takes camera 777 out of the pool.
  EXPECT_TRUE(CameraIds(50).empty());
  EXPECT_EQ(vn->GetCameraPool()->Find(777), nullptr);

  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 12345), nullptr);  // no such group
  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id + 5, 7), nullptr);  // no such server
  (*server)->active = false;
  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 7), nullptr);  // not logged in
  EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id), nullptr);
}

// A fetch replaces the cache while queries read it: every read sees one whole directory,
// never a mix or a half-filled one.
TEST(DirectoryCacheTest, ReadersNeverSeeAHalfFilledDirectory) {
  // Every group gets the same number of cameras, and every camera that number of channels, so any
  // one count tells which directory it came from. Ids are group * 100 + index: group 7 starts at
  // 700.
  auto make = [](int camerasPerGroup) {
    std::string text;
    for (int g = 1; g <= 20; ++g) {
      text += "g\v" + std::to_string(g) + "\vG\v\v\n";
      for (int c = 0; c < camerasPerGroup; ++c) {
        text += "c\v" + std::to_string(g * 100 + c) + "\vip\v0\vC\v\v0\v\n";
        for (int n = 0; n < camerasPerGroup; ++n) text += "n\v" + std::to_string(n) + "\vN\v\n";
      }
    }
    return vndir::ParseDirectoryText(text.data(), text.size());
  };
  const vndir::DirectoryEntries small = make(3), large = make(5);
  constexpr int32_t kServer = 10000;
  vndir::DirectoryCache cache;
  // Filled before the thread starts, because the reader takes element 0 of its first snapshot
  // without checking for an empty one.
  cache.Replace(kServer, small);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds store large and odd rounds store small, so each replacement changes the counts.
    // Setting stop after the last round is what ends the reading loop below.
    for (int i = 0; i < 300 && !stop; ++i) cache.Replace(kServer, i % 2 ? small : large);
    stop = true;
  });
  int mixed = 0;
  while (!stop) {
    // One snapshot is held for the whole check, so all its groups must agree with the first
    // however often the writer replaces the directory meanwhile.
    const auto snap = cache.Snapshot(kServer);
    const size_t first = (*snap)[0].cameras.size();
    for (const auto& g : *snap)
      if (g.cameras.size() != first) ++mixed;
    // This is a separate look at the cache and may meet a newer directory than snap, so either
    // size is accepted and the count is not compared with first.
    const auto group = cache.FindGroup(kServer, 7);
    if (!group || (group->cameras.size() != 3 && group->cameras.size() != 5)) ++mixed;
    // Camera 701 is the second camera of group 7 and exists in both directories, so 0 channels
    // would mean a half-filled one.
    const size_t channels = cache.ChannelsOfCamera(kServer, 701).size();
    if (channels != 3 && channels != 5) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(cache.Snapshot(kServer)->size(), 20u);
  // An unknown server gives an empty directory behind a valid pointer, not null.
  EXPECT_TRUE(cache.Snapshot(kServer + 1)->empty());
}

// ---- per-command mode ----

class PerCommandTest : public DirectoryFetchTest {
 protected:
  void SetUp() override {
    // Has to come first, since the base SetUp selects the compressed mode. The inherited TearDown
    // lifts the override.
    DirectoryFetchTest::SetUp();
    vndir::SetDirectoryModeForTest(vndir::DirectoryMode::kPerCommand);
  }
  // In this mode the directory commands go to the server's own infoPort; dirPort plays no part.
  void UsePeer(const ScriptedPeer& peer) { (*server)->infoPort = peer.port(); }
};

TEST_F(PerCommandTest, GroupsFromFixedRecords) {
  std::string line;
  ScriptedPeer peer([&](Conn& c) {
    line = c.ReadLine();
    c.Write(LE32(2) + GroupRecordBytes(7, 10000, "Lobby", "Ground", 3) +
            GroupRecordBytes(8, 10000, std::string(60, 'n'), "", 0));
  });
  UsePeer(peer);
  CameraGroupInfoList* list = vn->GetAllCamerGroupInfoInServer(id);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(IsCommandLine(line, "GETCG", "operator")) << line;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->front()->id, 7);
  EXPECT_EQ(list->front()->serverId, 10000);
  EXPECT_STREQ(list->front()->name, "Lobby");
  EXPECT_STREQ(list->front()->desc, "Ground");
  EXPECT_EQ(list->front()->state, 3);
  // The 60-letter name comes out as 49 letters: the name is cut to leave room for its terminator
  // instead of running into the next field.
  EXPECT_EQ(std::string(list->back()->name), std::string(49, 'n'));
  vn->DeleteList(list);
  EXPECT_TRUE(Boxes().empty());
}

// A failed exchange is reported (null, or the list-filling form's code) and changes nothing:
// the groups and cameras already known stay, a part received is not adopted.
TEST_F(PerCommandTest, FailedFetchesAreReportedAndChangeNothing) {
  AddGroupWithCamera(7, 3);
  // Group 8 and camera 11 are the ones in the cut answers below, so their absence shows that a
  // record received before the failure was not adopted. Group 7 and camera 3 must remain.
  auto keptAsItWas = [&] {
    CameraGroup* seven = (*server)->FindGroup(7);
    return seven != nullptr && seven->HasCamera(3) && vn->GetCameraPool()->Find(3) != nullptr &&
           (*server)->FindGroup(8) == nullptr && vn->GetCameraPool()->Find(11) == nullptr;
  };
  {
    RefusingPort refusing;
    (*server)->infoPort = refusing.port();
    EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id), nullptr);
    CameraGroupInfoList groups;
    // The list-filling form tells the failures apart: VN_SENDFAIL when the connection is refused
    // here, VN_RECVFAIL when the answer breaks off further down. The list-returning form has only
    // null for both.
    EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id, groups), VN_SENDFAIL);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 7), nullptr);
    EXPECT_TRUE(keptAsItWas());
  }
  // The server closes after one of two announced records.
  const std::vector<std::pair<const char*, std::string>> cut = {
      {"groups", LE32(2) + GroupRecordBytes(8, 1, "a", "b", 0)},
      {"cameras", LE32(2) + CameraRecordBytes(11, 7, 0, "10.0.0.11", "Yard", "", 0)},
  };
  for (const auto& [what, answer] : cut) {
    SCOPED_TRACE(what);
    const bool groups = std::string(what) == "groups";
    ScriptedPeer peer([answer](Conn& c) {
      c.ReadLine();
      c.Write(answer);
    });
    UsePeer(peer);
    if (groups) {
      EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id), nullptr);
    } else {
      CameraInfoList cameras;
      EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 7, cameras), VN_RECVFAIL);
      EXPECT_TRUE(cameras.empty());
    }
    EXPECT_TRUE(keptAsItWas());
  }
  EXPECT_EQ(vn->GetAllCamerGroupInfoInServer(id + 5), nullptr);
  CameraInfoList none;
  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 12345, none), VN_PARAMETERFAIL) << "no such group";
}

TEST_F(PerCommandTest, CamerasFromFixedRecords) {
  AddGroupWithCamera(7, 3);
  std::string line;
  ScriptedPeer peer([&](Conn& c) {
    line = c.ReadLine();
    // The record ids are cut to 16 bits like those of the compressed directory, so 0x0100000A is
    // expected as 10. Camera 11 comes twice with different addresses to show which one is kept.
    c.Write(LE32(3) + CameraRecordBytes(0x0100000A, 99, 0xABCD, "10.0.0.10", "Gate", "East", 1) +
            CameraRecordBytes(11, 99, 0, "10.0.0.11", "Yard", "", 0) +
            CameraRecordBytes(11, 99, 0, "10.0.0.12", "Again", "", 0));
  });
  UsePeer(peer);
  CameraInfoList* list = vn->GetCameraDetailInfoInGroup(id, 7);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_TRUE(IsCommandLine(line, "GETCAMERINCG", "7 operator")) << line;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);  // the duplicate id is dropped; camera 3 is no longer listed
  const tagCameraInfo* gate = list->front();
  EXPECT_EQ(gate->id, 10);
  EXPECT_EQ(gate->groupId, 7);  // the receiving group, not the record's 99
  EXPECT_EQ(gate->extInfo, 0xABCD);
  EXPECT_STREQ(gate->ip, "10.0.0.10");
  EXPECT_STREQ(gate->name, "Gate");
  EXPECT_STREQ(gate->desc, "East");
  EXPECT_EQ(gate->state, 1);
  // The first of the two records for camera 11 is kept, so the address ends in 11, not 12. The
  // pool agrees below.
  EXPECT_STREQ(list->back()->ip, "10.0.0.11");
  vn->DeleteList(list);
  EXPECT_EQ(vn->GetCameraPool()->Find(3), nullptr);
  ASSERT_NE(vn->GetCameraPool()->Find(11), nullptr);
  EXPECT_STREQ(vn->GetCameraPool()->Find(11)->GetInfo().ip, "10.0.0.11");
}

// A count of zero is a good answer here: the call returns 0 and camera 3 is dropped. RecvAllData,
// in contrast, gives null for it.
TEST_F(PerCommandTest, CountZeroEmptiesTheGroup) {
  AddGroupWithCamera(7, 3);
  ScriptedPeer peer([](Conn& c) {
    c.ReadLine();
    c.Write(LE32(0));
  });
  UsePeer(peer);
  CameraInfoList list;
  EXPECT_EQ(vn->GetCameraDetailInfoInGroup(id, 7, list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(vn->GetCameraPool()->Find(3), nullptr);
}

std::string EscapedChannel(uint32_t camera, uint32_t channel, const std::string& name) {
  std::string raw;
  // The ids are packed highest byte first, unlike the little-endian fixed records: camera 10
  // becomes 00 00 00 0A. The name follows without a terminator or a length.
  for (uint32_t v : {camera, channel})
    for (int s = 24; s >= 0; s -= 8) raw += char(uint8_t(v >> s));
  raw += name;
  // Leaves room for each byte to become two. ProtoEscape returns the length really written, and
  // the resize cuts the string to it.
  std::string out(raw.size() * 2, '\0');
  out.resize(size_t(VennetProto::ProtoEscape(raw.data(), int(raw.size()), out.data(), int(raw.size()))));
  return out;
}

TEST_F(PerCommandTest, ChannelAnswerArrivingInPieces) {
  std::string line;
  ScriptedPeer peer([&](Conn& c) {
    line = c.ReadLine();
    c.Write("GETCHANNELINFO 1, " + EscapedChannel(10, 2, "Front"));
    // Gives the client time to read the first part alone. As that part has no line end, the client
    // has to keep reading instead of parsing what it has.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The final entry is a backslash and the digit 0, which cannot hold two four-byte ids. It is
    // skipped without spoiling the two channels before it, so the list has 2 entries.
    c.Write(" " + EscapedChannel(10, 3, "Back") + " \\0\r\n");  // the last one is too short
  });
  UsePeer(peer);
  CamChannelInfoList list;
  EXPECT_EQ(vn->RetrieveCameraChannelInfo(id, 10, list), 0);
  EXPECT_TRUE(IsCommandLine(line, "GETCHANNELINFO", "10")) << line;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front()->cameraId, 10);
  EXPECT_EQ(list.front()->channelId, 2);
  EXPECT_STREQ(list.front()->name, "Front");
  EXPECT_EQ(list.back()->channelId, 3);
  EXPECT_STREQ(list.back()->name, "Back");
  // In the list-filling form the list is the test's own object, so only its entries are freed,
  // while the returned lists go through DeleteList.
  vn->ClearCamChannelInfoList(list);

  // The list-returning form in this mode asks the server too.
  ScriptedPeer again([&](Conn& c) {
    c.ReadLine();
    c.Write("GETCHANNELINFO 1, " + EscapedChannel(10, 1, "Only") + "\r\n");
  });
  UsePeer(again);
  CamChannelInfoList* got = vn->RetrieveCameraChannelInfo(id, 10);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front()->channelId, 1);
  vn->DeleteList(got);
}

// Silence and a close are judged differently. A peer that says nothing until the timeout gives
// VN_RECVFAIL, but one that closes after part of a line ends the answer: the call returns 0, and
// abc is too short for a channel, so the list stays empty.
TEST_F(PerCommandTest, ChannelFetchResults) {
  CamChannelInfoList list;
  {
    ScriptedPeer silent([](Conn& c) {
      c.ReadLine();
      c.ClientClosed();  // say nothing until the client gives up
    });
    UsePeer(silent);
    EXPECT_EQ(vn->RetrieveCameraChannelInfo(id, 10, list), VN_RECVFAIL);
  }
  {
    ScriptedPeer closing([](Conn& c) {
      c.ReadLine();
      c.Write("GETCHANNELINFO 1, abc");  // no line end, then gone
    });
    UsePeer(closing);
    EXPECT_EQ(vn->RetrieveCameraChannelInfo(id, 10, list), 0);
  }
  {
    RefusingPort refusing;
    (*server)->infoPort = refusing.port();
    EXPECT_EQ(vn->RetrieveCameraChannelInfo(id, 10, list), VN_SENDFAIL);
  }
  EXPECT_EQ(vn->RetrieveCameraChannelInfo(id + 5, 10, list), VN_SENDFAIL);
  EXPECT_TRUE(list.empty());
}

// ---- the record readers over a socket pair ----

class RecordReaderTest : public DirectoryFetchTest {
 protected:
  void SetUp() override {
    DirectoryFetchTest::SetUp();
    NewPair();
  }
  void TearDown() override {
    // Closes the sockets before the base class takes the server away.
    ClosePair();
    DirectoryFetchTest::TearDown();
  }
  void NewPair() {
    // Closes the old pair first, so a test can call this once per case without leaking
    // descriptors. The -1 starting values make the first call harmless.
    ClosePair();
    // The readers under test get fds[0]; Feed writes to fds[1] and plays the server.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  void ClosePair() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      // Marks the descriptor as gone, so a second call cannot close a number that has been reused
      // since.
      fd = -1;
    }
  }
  void Feed(const std::string& bytes, bool close = true) {
    // The reader starts only after this returns, on the same thread, so the bytes must fit into
    // the socket buffer or send would block. After a close the reader still gets these bytes, then
    // the end of the stream.
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    if (close) {
      ::close(fds[1]);
      fds[1] = -1;
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(RecordReaderTest, CameraReaderCounts) {
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    size_t cameras;
  };
  // The third case expects one camera: the reader itself keeps a complete record that came before
  // the break. The fetch calls, tested above, adopt nothing in that situation, so the protection
  // lies above this reader.
  const std::string rec = CameraRecordBytes(21, 1, 0, "ip", "n", "d", 0);
  const std::vector<Case> cases = {
      {"count 0", LE32(0), 0, 0},
      {"two records", LE32(2) + rec + CameraRecordBytes(22, 1, 0, "ip", "n", "d", 0), 0, 2},
      {"closed inside the second record", LE32(2) + rec + rec.substr(0, 100), VN_RECVFAIL, 1},
      {"closed inside the count", std::string("\x02\x00", 2), VN_RECVFAIL, 0},
      {"negative count", LE32(0xFFFFFFFF) + rec, VN_RECVFAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewPair();
    Feed(c.bytes);
    CameraGroup group(1, id, "g", "", 0);
    EXPECT_EQ(vn->RecvAllCameraInfoInCG(fds[0], &group), c.result);
    CameraInfoList infos;
    group.GetCameraInfos(infos);
    EXPECT_EQ(infos.size(), c.cameras);
    // The infos were allocated for this list, which is a local object, so only its entries are
    // freed.
    vn->FreeListInfo(infos);
  }
}

TEST_F(RecordReaderTest, GroupReaderTimesOutOnASilentServer) {
  // Announces one record and leaves the socket open. The reader cannot see an end of stream and
  // returns only through the timeout that UseShortTimings has shortened.
  Feed(LE32(1), /*close=*/false);
  EXPECT_EQ(vn->RecvAllCGInfo(fds[0], server->get()), VN_RECVFAIL);
  EXPECT_EQ((*server)->FindGroup(7), nullptr);
}

TEST_F(RecordReaderTest, WholeDirectoryOnOneConnection) {
  // Two groups, each followed by its cameras; the second group repeats the first's id and
  // its cameras are read past without being kept.
  Feed(LE32(2) + GroupRecordBytes(7, uint32_t(id), "A", "", 0) + LE32(2) +
       CameraRecordBytes(31, 0, 0, "ip1", "c1", "", 0) + CameraRecordBytes(32, 0, 0, "ip2", "c2", "", 0) +
       GroupRecordBytes(7, uint32_t(id), "B", "", 0) + LE32(1) +
       CameraRecordBytes(33, 0, 0, "ip3", "c3", "", 0));
  // In this layout each group record is followed by its own camera count and cameras. The repeated
  // id is not an error, as the result is 0, but its camera bytes must still be consumed or the
  // next group would be read from the wrong offset.
  EXPECT_EQ(vn->RecvCameraGroupInfo(fds[0], server->get()), 0);
  CameraGroup* g = (*server)->FindGroup(7);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->GetInfo().name, "A");
  EXPECT_TRUE(g->HasCamera(31));
  EXPECT_TRUE(g->HasCamera(32));
  EXPECT_FALSE(g->HasCamera(33));
  EXPECT_EQ(vn->GetCameraPool()->Find(33), nullptr);
}

}  // namespace
