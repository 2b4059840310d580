// Administration round trips against the simulator's store: what the link uploads is what a
// later listing returns, byte for byte.
#include <algorithm>
#include <cstring>

#include "integration/sim_fixture.h"
#include "protocol/VennetProto.h"

namespace {

using namespace itest;
namespace P = VennetProto;

// Uploads administration records through the link, reads them back from the simulator and compares
// the bytes. The records are plain byte arrays: the helpers write a few fields at fixed offsets
// over a pattern, so a byte lost or altered on the way shows up. Lists come back as pointers that
// belong to the list until the matching Del...List call, so anything found in one is used before
// that call. The environment is registered during static initialisation, ahead of the first test,
// and googletest takes ownership of it.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

// Little-endian field and NUL-terminated text inside a record.
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before the shift, so a top byte of 0x80 or more does not overflow a
  // signed int. The bytes 63 00 00 00 read as 99.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
std::string Text(const uint8_t* p, size_t size) {
  // The length is bounded by the field, so a field without a terminator yields exactly size
  // characters.
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}
void PutText(uint8_t* p, size_t size, const std::string& s) {
  // Clearing the whole field first removes the pattern behind the text, and copying at most size -
  // 1 bytes leaves a terminator. "guest" in 32 bytes becomes 5 letters and 27 zeros.
  std::memset(p, 0, size);
  std::memcpy(p, s.data(), std::min(s.size(), size - 1));
}

// A user record: name at 0, password at 132, every other byte a pattern that must survive.
tagUserInfo User(const std::string& name, const std::string& password) {
  tagUserInfo u;
  // The value wraps at 256: byte 0 is 3, byte 1 is 10, byte 40 is 283 - 256 = 27. The text fields
  // are written over it afterwards, so this must come first.
  for (size_t i = 0; i < sizeof u.bytes; ++i) u.bytes[i] = uint8_t(i * 7 + 3);
  PutText(u.bytes, 32, name);
  PutText(u.bytes + tagUserInfo::kPasswordOffset, tagUserInfo::kPasswordSize, password);
  return u;
}

// Returns the first match or null. The pointer is borrowed from the list and dies with its
// records.
template <typename Rec>
const Rec* FindByName(const std::list<Rec*>& list, const std::string& name) {
  for (const Rec* r : list)
    if (Text(r->bytes, 32) == name) return r;
  return nullptr;
}
// Works on records that keep a little-endian id in their first four bytes; the result is borrowed
// in the same way as from FindByName.
template <typename Rec>
const Rec* FindById(const std::list<Rec*>& list, uint32_t id) {
  for (const Rec* r : list)
    if (Le32(r->bytes) == id) return r;
  return nullptr;
}

class AdminTest : public SimTest {
 protected:
  // The caller has to release the returned records with DelUserList.
  std::list<tagUserInfo*> Users(int32_t server) {
    std::list<tagUserInfo*> l;
    vn->RecvAllUser(server, P::GETUSERLIST, l);
    return l;
  }
  ResourceIdList UserResources(int32_t server, const char* name) {
    ResourceIdList ids;
    vn->RecvUserResList(server, P::GETUSERRESLIST, name, ids);
    return ids;
  }
  // Logs out the current session and in as another user; returns the new server id or the code.
  int32_t Relogin(qorsim::Simulator* sim, int32_t server, const char* user, const char* password, int* code) {
    EXPECT_EQ(vn->DisconnectServer(server), 0);
    Forget(server);
    // Waits until the simulator itself sees no connected session, so the old login cannot overlap
    // the new one.
    WaitUntil([&] {
      for (const qorsim::SessionInfo& s : sim->Sessions())
        if (s.connected) return false;
      return true;
    });
    tagServerInfo info{};
    *code = vn->Connect("127.0.0.1", sim->ControlPort(), user, password, &info, VN_CONNECT_UDP);
    // A failed login gives 0, so the reason has to be read from code.
    return *code == 0 ? info.id : 0;
  }
};

TEST_F(AdminTest, UserAddListModifyDelete) {
  qorsim::Simulator* sim = StartSim();
  int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  std::list<tagUserInfo*> users = Users(server);
  ASSERT_EQ(users.size(), 2u);
  ASSERT_NE(FindByName(users, "admin"), nullptr);
  ASSERT_NE(FindByName(users, "viewer"), nullptr);
  // Frees the records and empties the list, so the same variable can take the next listing.
  vn->DelUserList(users);
  EXPECT_TRUE(users.empty());

  const tagUserInfo guest = User("guest", "pw1");
  // A copy from before the call, to show that AddUser leaves the caller's record as it was.
  const tagUserInfo before = guest;
  vn->AddUser(server, P::ADDUSER, &guest, ResourceIdList{kCam10, kCam20});
  EXPECT_EQ(std::memcmp(&guest, &before, sizeof guest), 0) << "the caller's record was changed";
  users = Users(server);
  ASSERT_EQ(users.size(), 3u);
  const tagUserInfo* got = FindByName(users, "guest");
  ASSERT_NE(got, nullptr);
  // Compares the whole record, so the pattern bytes outside name and password must survive too.
  EXPECT_EQ(std::memcmp(got->bytes, guest.bytes, sizeof guest.bytes), 0)
      << "record not passed through unchanged";
  vn->DelUserList(users);
  EXPECT_EQ(UserResources(server, "guest"), (ResourceIdList{kCam10, kCam20}));

  tagUserInfo changed = User("guest", "pw2");
  // Offset 168 lies behind the password text, which is read below as 33 bytes from 132, so the two
  // changes do not overlap.
  PutLe32(changed.bytes + 168, 4);
  vn->ModUser(server, P::MODUSER, &changed, ResourceIdList{});
  users = Users(server);
  // Looked up again because the earlier pointer went with the list it came from.
  got = FindByName(users, "guest");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Le32(got->bytes + 168), 4u);
  EXPECT_EQ(Text(got->bytes + tagUserInfo::kPasswordOffset, 33), "pw2");
  vn->DelUserList(users);
  EXPECT_TRUE(UserResources(server, "guest").empty()) << "an empty id list replaces the old one";

  // The added user can log in with the changed password, and not with the old one.
  int code = 0;
  // This login is meant to fail, so server becomes 0 and no session is left. The next login
  // therefore calls Connect directly, as Relogin would first try to disconnect.
  server = Relogin(sim, server, "guest", "pw1", &code);
  EXPECT_EQ(code, VN_AUTHFAIL);
  tagServerInfo info{};
  ASSERT_EQ(vn->Connect("127.0.0.1", sim->ControlPort(), "guest", "pw2", &info, VN_CONNECT_UDP), 0);
  server = info.id;

  // Ends the guest session and returns to the admin account before guest is deleted.
  server = Relogin(sim, server, "admin", "secret", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(vn->DelUser(server, P::DELUSER, "guest"), 0);
  users = Users(server);
  EXPECT_EQ(FindByName(users, "guest"), nullptr);
  EXPECT_EQ(users.size(), 2u);
  vn->DelUserList(users);
  // The password was valid until the deletion, so a refusal now can only come from the missing
  // user.
  server = Relogin(sim, server, "guest", "pw2", &code);
  EXPECT_EQ(code, VN_AUTHFAIL) << "a deleted user logged in";
}

TEST_F(AdminTest, ResourcesAddListModifyDelete) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  std::list<tagResourceInfo*> res;
  vn->RecvAllResource(server, P::GETRESOURCELIST, res);
  ASSERT_EQ(res.size(), 3u);
  const tagResourceInfo* gate = FindById(res, kCam20);
  ASSERT_NE(gate, nullptr);
  // The name follows the 4-byte id.
  EXPECT_EQ(Text(gate->bytes + 4, 64), "Gate");
  vn->DelResourceList(res);

  tagResourceInfo added;
  for (size_t i = 0; i < sizeof added.bytes; ++i) added.bytes[i] = uint8_t(255 - i);
  // The id goes in after the pattern, which would otherwise overwrite it.
  PutLe32(added.bytes, 99);
  vn->AddResource(server, P::ADDRESOURCE, &added);
  vn->RecvAllResource(server, P::GETRESOURCELIST, res);
  ASSERT_EQ(res.size(), 4u);
  const tagResourceInfo* got = FindById(res, 99);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::memcmp(got->bytes, added.bytes, sizeof added.bytes), 0);
  vn->DelResourceList(res);

  tagResourceInfo modified = added;
  // The pattern left 255 - 100 = 155 (0x9B) here, so reading 0x42 proves that the change arrived.
  modified.bytes[100] = 0x42;
  vn->ModResource(server, P::MODRESOURCE, &modified);
  vn->RecvAllResource(server, P::GETRESOURCELIST, res);
  // Still four: a modification replaces the record with the same id and adds none.
  ASSERT_EQ(res.size(), 4u);
  got = FindById(res, 99);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->bytes[100], 0x42);
  vn->DelResourceList(res);

  // The id travels as decimal text here, while the record holds it in binary.
  EXPECT_EQ(vn->DelResource(server, P::DELRESOURCE, "99"), 0);
  vn->RecvAllResource(server, P::GETRESOURCELIST, res);
  EXPECT_EQ(res.size(), 3u);
  EXPECT_EQ(FindById(res, 99), nullptr);
  vn->DelResourceList(res);
}

TEST_F(AdminTest, LogicGroupsAndTheirResources) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  std::list<tagLogicGroup*> groups;
  vn->RecvAllLogicGroup(server, P::GETLOGICGROUPLIST, groups);
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_NE(FindById(groups, 1), nullptr);
  EXPECT_EQ(Text(FindById(groups, 1)->bytes + 4, 50), "Lobby");
  vn->DelLogicGroupList(groups);

  // Both request forms (with and without the user name) name the same group.
  for (P::PROTO_CMD cmd : {P::GETRESINGROUP, P::GETLGRES}) {
    SCOPED_TRACE(P::PROTO_CMD_STR[cmd]);
    ResourceIdList ids;
    vn->RecvLogicGroupResList(server, cmd, "1", ids);
    EXPECT_EQ(ids, (ResourceIdList{kCam10, kCam11}));
    // ids is reused for the second group, so the first group's entries are removed before the
    // request.
    vn->ClearLogicGroupResList(ids);
    vn->RecvLogicGroupResList(server, cmd, "2", ids);
    EXPECT_EQ(ids, (ResourceIdList{kCam20}));
  }

  tagLogicGroup added;
  for (size_t i = 0; i < sizeof added.bytes; ++i) added.bytes[i] = uint8_t(i ^ 0x5A);
  PutLe32(added.bytes, 7);
  // The ids are deliberately not in ascending order, so a store that sorted them would fail the
  // check below.
  vn->AddLogicGroup(server, P::ADDLOGICGROUP, &added, ResourceIdList{kCam20, kCam10});
  vn->RecvAllLogicGroup(server, P::GETLOGICGROUPLIST, groups);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_NE(FindById(groups, 7), nullptr);
  EXPECT_EQ(std::memcmp(FindById(groups, 7)->bytes, added.bytes, sizeof added.bytes), 0);
  vn->DelLogicGroupList(groups);
  ResourceIdList ids;
  vn->RecvLogicGroupResList(server, P::GETRESINGROUP, "7", ids);
  EXPECT_EQ(ids, (ResourceIdList{kCam20, kCam10})) << "order kept";

  // The same record is sent with another id list; the new list replaces the two old entries
  // instead of adding to them.
  vn->ModLogicGroup(server, P::MODLOGICGROUP, &added, ResourceIdList{kCam11});
  vn->ClearLogicGroupResList(ids);
  vn->RecvLogicGroupResList(server, P::GETRESINGROUP, "7", ids);
  EXPECT_EQ(ids, (ResourceIdList{kCam11}));

  EXPECT_EQ(vn->DelLogicGroup(server, P::DELLOGICGROUP, "7"), 0);
  vn->RecvAllLogicGroup(server, P::GETLOGICGROUPLIST, groups);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(FindById(groups, 7), nullptr);
  vn->DelLogicGroupList(groups);
}

TEST_F(AdminTest, ServerPropertiesRoundTrip) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  tagServerPropInfo prop{};
  ASSERT_EQ(vn->GetServerPropInfo(server, P::GETSERVERPROPINFO, prop), 0);
  EXPECT_EQ(Text(prop.bytes, 50), "Integration Qor");
  EXPECT_EQ(Le32(prop.bytes + 52), 2u);

  tagServerPropInfo changed;
  for (size_t i = 0; i < sizeof changed.bytes; ++i) changed.bytes[i] = uint8_t(i + 1);
  // Written over the pattern: the first 50 bytes become the name and zeros, and the pattern goes
  // on from byte 50.
  PutText(changed.bytes, 50, "Renamed");
  vn->ModServerPropInfo(server, P::MODSERVERPROPINFO, changed);
  // Starts out zeroed, so the match below can only come from the reply.
  tagServerPropInfo back{};
  ASSERT_EQ(vn->GetServerPropInfo(server, P::GETSERVERPROPINFO, back), 0);
  EXPECT_EQ(std::memcmp(back.bytes, changed.bytes, sizeof back.bytes), 0);
}

TEST_F(AdminTest, LoginUsersAndKick) {
  qorsim::Simulator* sim = StartSim();
  const int32_t server = Login(sim);
  ASSERT_NE(server, 0);

  std::list<tagLoginUserInfo*> logged;
  vn->RecvAllLoginUser(server, P::GETLOGINUSERLIST, logged);
  // Only this test's own login is listed; its record holds the user name at 0 and the address at
  // 32.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(Text(logged.front()->bytes, 32), "admin");
  EXPECT_EQ(Text(logged.front()->bytes + 32, 20), "127.0.0.1");
  vn->DelLoginUserList(logged);

  // Kicking our own user ends our control link: the link reports the loss once.
  EXPECT_EQ(vn->KickLoginUser(server, P::KILLUSER, "admin"), 0);
  ASSERT_TRUE(WaitUntil([] { return !Events::Get().Of(NET_EVENT_SERVERLOST).empty(); }));
  // The loss event can arrive before the session has left the registry. Waiting for an empty
  // server list first makes the count of one below final.
  ASSERT_TRUE(WaitUntil([&] {
    ServerInfoList l;
    vn->GetAllServerDetailInfo(l);
    const bool empty = l.empty();
    // Each poll gets its own list, so it is freed before the result is returned.
    vn->FreeListInfo(l);
    return empty;
  }));
  EXPECT_EQ(Events::Get().Of(NET_EVENT_SERVERLOST).size(), 1u);
  EXPECT_EQ(Events::Get().Of(NET_EVENT_SERVERLOST)[0].id, server);
  Forget(server);
  // Once gone, administration requests find no server.
  vn->RecvAllLoginUser(server, P::GETLOGINUSERLIST, logged);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(vn->DelUser(server, P::DELUSER, "viewer"), VN_SENDFAIL);
}

}  // namespace
