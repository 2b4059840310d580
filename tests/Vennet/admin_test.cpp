// Administration requests against a scripted loopback server: records pass through
// unchanged except the user record's password, which is sent transformed in a copy.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ServerEngine.h"
#include "data_port_fixture.h"
#include "platform/paths.h"
#include "protocol/VennetProto.h"

using namespace datapeer;
using namespace VennetProto;

namespace {

// The password-transform marker beside the server link library, for one scope.
std::string MarkerPath() {
  // The directory is looked up from the address of a library function, so the path does not depend
  // on the working directory.
  return plat::JoinPath(plat::ModuleDirOf(reinterpret_cast<const void*>(&ServerEngine::HashPassword)),
                        "mimajiami");
}

class PasswordMarker {
 public:
  // The temporary stream is closed at the end of the statement, so the file, a single newline, is
  // on disk before the constructor returns.
  PasswordMarker() : fPath(MarkerPath()) { std::ofstream(fPath).put('\n'); }
  // Runs on an early ASSERT return too; a marker left behind would make the test without a marker
  // fail at its first check.
  ~PasswordMarker() { std::remove(fPath.c_str()); }
  bool exists() const { return plat::FileExists(fPath); }

 private:
  std::string fPath;
};

// The password must fit in kPasswordSize bytes, as its length is not checked before the copy. A
// shorter one is followed by zeros.
tagUserInfo MakeUser(const std::string& password) {
  tagUserInfo u;
  // The pattern starts 1, 14, 27 and wraps at 256 (index 20 gives 261, stored as 5). As 13 is odd,
  // no value repeats within 256 bytes, so a shifted or swapped byte shows up in the comparison.
  for (size_t i = 0; i < sizeof u.bytes; ++i) u.bytes[i] = uint8_t(i * 13 + 1);
  std::memset(u.bytes + tagUserInfo::kPasswordOffset, 0, tagUserInfo::kPasswordSize);
  std::memcpy(u.bytes + tagUserInfo::kPasswordOffset, password.data(), password.size());
  return u;
}

std::string Bytes(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

class AdminTest : public DataPortTest {
 protected:
  // Runs an upload against a peer that acknowledges the given blocks; what the server got
  // after the command line, and the line itself.
  std::pair<std::string, std::string> Upload(std::vector<size_t> blocks, const std::function<void()>& call) {
    // Declared before the peer, whose destructor joins the thread that writes here, so the string
    // outlives that thread.
    std::string received;
    ScriptedPeer peer([&](Conn& k) {
      AckEachBlock(blocks)(k);
      received = k.received;
    });
    UsePeer(peer);
    call();
    EXPECT_TRUE(peer.WaitDone());
    // Only the first CR LF splits the line from the body, so the same two bytes inside a binary
    // record do no harm. Without one, everything is returned as the line and the body is empty.
    const size_t eol = received.find("\r\n");
    if (eol == std::string::npos) return {received, ""};
    return {received.substr(0, eol + 2), received.substr(eol + 2)};
  }
};

TEST_F(AdminTest, AddUserWithoutMarkerSendsTheRecordAndIds) {
  ASSERT_FALSE(plat::FileExists(MarkerPath())) << "password marker left beside the library";
  const tagUserInfo user = MakeUser("hunter2");
  const tagUserInfo saved = user;
  // The blocks are the record, the id count and one block for each of the two ids; the peer
  // acknowledges each block with one byte.
  const auto [line, body] = Upload({176, 4, 4, 4}, [&] { vn->AddUser(id, ADDUSER, &user, {7, 300}); });
  EXPECT_TRUE(IsCommandLine(line, "ADDUSER", "")) << line;
  // 300 needs two bytes and travels as 2C 01 00 00, so a wrong byte order would be noticed.
  EXPECT_EQ(body, Bytes(user.bytes, 176) + LE32(2) + LE32(7) + LE32(300));
  EXPECT_EQ(std::memcmp(&user, &saved, sizeof user), 0);
}

TEST_F(AdminTest, AddUserWithMarkerSendsTheTransformedPassword) {
  const std::string password(32, 'p');  // longer than the transform: no plain byte may stay
  const tagUserInfo user = MakeUser(password);
  const tagUserInfo saved = user;
  // Stays in place to the end of the test, so the logic group upload below also runs with the
  // marker present.
  PasswordMarker marker;
  ASSERT_TRUE(marker.exists());
  // python3 -c "import hashlib; print(hashlib.md5(b'p'*32+b'07:23').hexdigest()[:28])"
  const std::string hashed = "d0e37353c931cfa362e380a43f64";

  for (PROTO_CMD cmd : {ADDUSER, MODUSER}) {
    SCOPED_TRACE(PROTO_CMD_STR[cmd]);
    const auto [line, body] = Upload({176, 4, 4}, [&] { vn->AddUser(id, cmd, &user, {9}); });
    EXPECT_TRUE(IsCommandLine(line, PROTO_CMD_STR[cmd], "")) << line;
    ASSERT_EQ(body.size(), 176u + 8u);
    const std::string sentPassword = body.substr(tagUserInfo::kPasswordOffset, tagUserInfo::kPasswordSize);
    // The 28 characters of the transform leave five bytes of the 33-byte field, which must be
    // zero. Had the plain password only been overwritten, its last four characters would still be
    // there.
    EXPECT_EQ(sentPassword, hashed + std::string(33 - 28, '\0'));
    // Everything around the password travels unchanged.
    EXPECT_EQ(body.substr(0, tagUserInfo::kPasswordOffset), Bytes(user.bytes, tagUserInfo::kPasswordOffset));
    const size_t after = tagUserInfo::kPasswordOffset + tagUserInfo::kPasswordSize;
    EXPECT_EQ(body.substr(after, 176 - after), Bytes(user.bytes + after, 176 - after));
    EXPECT_EQ(body.substr(176), LE32(1) + LE32(9));
  }
  // The transform must be applied to a copy: the caller's record still holds the plain password
  // after both commands.
  EXPECT_EQ(std::memcmp(&user, &saved, sizeof user), 0);

  // Logic groups carry no password: even with the marker, the record goes unchanged.
  tagLogicGroup group;
  for (size_t i = 0; i < sizeof group.bytes; ++i) group.bytes[i] = uint8_t(255 - i);
  const auto [line, body] = Upload({156, 4, 4}, [&] { vn->AddLogicGroup(id, ADDLOGICGROUP, &group, {5}); });
  EXPECT_TRUE(IsCommandLine(line, "ADDLOGICGROUP", "")) << line;
  EXPECT_EQ(body, Bytes(group.bytes, 156) + LE32(1) + LE32(5));
}

TEST_F(AdminTest, EmptyIdListSendsCountZeroAndNothingMore) {
  const tagUserInfo user = MakeUser("pw");
  // The count is a block of its own even when it is zero. The peer goes on reading until the
  // client closes, so any stray id would end up in the body.
  const auto [line, body] = Upload({176, 4}, [&] { vn->AddUser(id, ADDUSER, &user, {}); });
  EXPECT_EQ(body, Bytes(user.bytes, 176) + LE32(0));
}

TEST_F(AdminTest, RecordListsArriveUnchanged) {
  std::string rec1(176, 'a'), rec2(176, 'b');
  // A zero as the first byte of the second record shows that records are copied by length and not
  // as C strings.
  rec2[0] = '\0';
  std::string line;
  ScriptedPeer peer([&](Conn& k) {
    line = k.ReadLine();
    k.Write(LE32(2) + rec1 + rec2);
  });
  UsePeer(peer);
  std::list<tagUserInfo*> users;
  vn->RecvAllUser(id, GETUSERLIST, users);
  EXPECT_TRUE(IsCommandLine(line, "GETUSERLIST", "operator")) << line;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(Bytes(users.front()->bytes, 176), rec1);
  EXPECT_EQ(Bytes(users.back()->bytes, 176), rec2);
  // The list holds plain pointers to the received records. DelUserList also empties it, so the
  // next receive starts with no old entries.
  vn->DelUserList(users);
  EXPECT_TRUE(users.empty());

  ScriptedPeer none([](Conn& k) {
    k.ReadLine();
    k.Write(LE32(0));
  });
  UsePeer(none);
  vn->RecvAllUser(id, GETUSERLIST, users);
  EXPECT_TRUE(users.empty());

  ScriptedPeer logins([](Conn& k) {
    k.ReadLine();
    k.Write(LE32(1) + std::string(76, 'L'));
  });
  UsePeer(logins);
  std::list<tagLoginUserInfo*> loginList;
  vn->RecvAllLoginUser(id, GETLOGINUSERLIST, loginList);
  ASSERT_EQ(loginList.size(), 1u);
  EXPECT_EQ(Bytes(loginList.front()->bytes, 76), std::string(76, 'L'));
  vn->DelLoginUserList(loginList);
}

TEST_F(AdminTest, IdListsAreAppended) {
  std::string line;
  ScriptedPeer peer([&](Conn& k) {
    line = k.ReadLine();
    // The second id has its top bit set and must come back as the signed value -2.
    k.Write(LE32(2) + LE32(44) + LE32(0xFFFFFFFE));
  });
  UsePeer(peer);
  // The entry already present shows that received ids are added behind it and do not replace it.
  ResourceIdList ids = {1};
  vn->RecvLogicGroupResList(id, GETLGRES, "lg7", ids);
  EXPECT_TRUE(IsCommandLine(line, "GETLGRES", "operator lg7")) << line;
  EXPECT_EQ(ids, (ResourceIdList{1, 44, -2}));

  ScriptedPeer failing([](Conn& k) {
    k.ReadLine();
    // Two ids are announced but only one is delivered, so the 5 must not turn up in the list.
    k.Write(LE32(2) + LE32(5));  // then gone: a failed exchange leaves the list unchanged
  });
  UsePeer(failing);
  vn->RecvUserResList(id, GETUSERRESLIST, "alice", ids);
  EXPECT_EQ(ids, (ResourceIdList{1, 44, -2}));
  vn->ClearLogicGroupResList(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(AdminTest, OneByteAnswers) {
  std::string line;
  ScriptedPeer peer([&](Conn& k) {
    line = k.ReadLine();
    k.Write("\x01");
  });
  UsePeer(peer);
  EXPECT_EQ(vn->KickLoginUser(id, KILLUSER, "bob"), 0);
  EXPECT_TRUE(IsCommandLine(line, "KILLUSER", "bob")) << line;

  // The connection closes as soon as the script returns, so the client gets no answer byte and
  // must report VN_SENDFAIL.
  ScriptedPeer closing([](Conn& k) { k.ReadLine(); });
  UsePeer(closing);
  EXPECT_EQ(vn->DelUser(id, DELUSER, "bob"), VN_SENDFAIL);
}

// Texts a request puts on its command line: a space or a comma would make parameters of
// their own, CR or LF would end the line and start another command. Such a text is refused
// before anything is sent.
TEST_F(AdminTest, TextThatWouldBreakTheLineIsRefused) {
  // The third text would carry a complete second command. The last two show that a CR or an LF is
  // refused on its own as well, not just the pair.
  const char* const texts[] = {"bob smith", "bob,admin", "bob\r\nDELUSER 1, root", "bob\n", "bob\r"};
  for (const char* text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    ScriptedPeer peer([](Conn& k) {
      // Runs only if a client connects. A text that got through would then be answered with 1 and
      // the call would not have to wait for its time-out.
      k.ReadLine(500);
      k.Write("\x01");
    });
    UsePeer(peer);
    EXPECT_EQ(vn->KickLoginUser(id, KILLUSER, text), VN_PARAMETERFAIL);
    EXPECT_EQ(vn->DelUser(id, DELUSER, text), VN_PARAMETERFAIL);
    EXPECT_EQ(vn->DelResource(id, DELRESOURCE, text), VN_PARAMETERFAIL);
    ResourceIdList ids;
    vn->RecvUserResList(id, GETUSERRESLIST, text, ids);
    EXPECT_TRUE(ids.empty());
    // Counts connections, not bytes, so even opening one for a refused text fails the test.
    EXPECT_EQ(peer.accepted(), 0) << "nothing may reach the server";
  }
}

TEST_F(AdminTest, ServerProperties) {
  std::string props(208, '\0');
  // The values 0 to 207 are all different and include zero and bytes above 127, so cut, shifted or
  // sign-changed data would show.
  for (size_t i = 0; i < props.size(); ++i) props[i] = char(i);
  ScriptedPeer peer([&](Conn& k) {
    k.ReadLine();
    k.Write(props);
  });
  UsePeer(peer);
  tagServerPropInfo info{};
  EXPECT_EQ(vn->GetServerPropInfo(id, GETSERVERPROPINFO, info), 0);
  EXPECT_EQ(Bytes(info.bytes, 208), props);

  // The first byte was 0 as received; changing it proves that the upload sends the caller's
  // present contents.
  info.bytes[0] = 0xAA;
  const auto [line, body] = Upload({208}, [&] { vn->ModServerPropInfo(id, MODSERVERPROPINFO, info); });
  EXPECT_TRUE(IsCommandLine(line, "MODSERVERPROPINFO", "")) << line;
  EXPECT_EQ(body, Bytes(info.bytes, 208));

  tagResourceInfo res;
  std::memset(res.bytes, 0x5A, sizeof res.bytes);
  // A single block: unlike users and logic groups, a resource is sent with no id count or ids
  // behind it.
  const auto [rline, rbody] = Upload({172}, [&] { vn->AddResource(id, ADDRESOURCE, &res); });
  EXPECT_EQ(rbody, Bytes(res.bytes, 172));
}

}  // namespace
