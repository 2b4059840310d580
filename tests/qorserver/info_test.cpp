// The information port's answers (parsed here field by field) and the compressed directory.
#include <gtest/gtest.h>
#include <zlib.h>

#include "qorserver/Simulator.h"
#include "sim_test_support.h"

namespace {

using simtest::Conn;
using simtest::CString;
using simtest::Le32;

// Every test runs against its own simulator, which SetUp builds from SmallConfig and starts, so a
// test may add, change or delete users, resources and groups without restoring them. Requests go
// to the information port, the directory port or the control port. The names, ids and counts
// expected below are those of SmallConfig, so a change to that configuration has to be carried
// into these tests.
class InfoPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<qorsim::Simulator>(simtest::SmallConfig());
    std::string error;
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use sim_ without
    // checking it.
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }
  // One exchange on a fresh connection, as the client makes it.
  std::string Ask(const std::string& line, size_t answerBytes) {
    Conn c(sim_->InfoPort());
    c.Send(line);
    // ReadExact can return fewer bytes than asked for, so check the size before reading fields at
    // fixed offsets.
    return c.ReadExact(answerBytes);
  }
  std::unique_ptr<qorsim::Simulator> sim_;
};

TEST_F(InfoPortTest, ServerInformationAnswerIs248BytesWithNameAndState) {
  Conn c(sim_->InfoPort());
  c.Send("SEVERNAME 123\r\n");
  const std::string a = c.ReadExact(248);
  ASSERT_EQ(248u, a.size());
  EXPECT_EQ("Test Server", CString(a, 24, 50));
  EXPECT_EQ(3u, Le32(a, 240));
  EXPECT_EQ("", c.ReadExact(1, 200));  // nothing beyond the record
}

TEST_F(InfoPortTest, GroupRecordsAre164BytesAfterACount) {
  // The answer is 4 + 2 * 164 = 332 bytes: a little-endian count, then the records back to back,
  // the first at offset 4 and the second at 168.
  const std::string a = Ask("GETCG 5, admin\r\n", 4 + 2 * 164);
  ASSERT_EQ(4u + 2 * 164, a.size());
  EXPECT_EQ(2u, Le32(a, 0));
  const size_t g1 = 4, g2 = 4 + 164;
  EXPECT_EQ(1u, Le32(a, g1 + 0));
  EXPECT_EQ("Front", CString(a, g1 + 8, 50));
  EXPECT_EQ("front side", CString(a, g1 + 58, 100));
  // The description ends at 58 + 100 = 158, so two bytes lie between it and this last 4-byte
  // field, which closes the record at 164.
  EXPECT_EQ(0u, Le32(a, g1 + 160));
  EXPECT_EQ(7u, Le32(a, g2 + 0));
  EXPECT_EQ("Back", CString(a, g2 + 8, 50));
}

TEST_F(InfoPortTest, CameraRecordsAre188BytesForTheGroupAsked) {
  const std::string a = Ask("GETCAMERINCG 6, 1 admin\r\n", 4 + 2 * 188);
  ASSERT_EQ(4u + 2 * 188, a.size());
  EXPECT_EQ(2u, Le32(a, 0));
  const size_t c1 = 4, c2 = 4 + 188;
  EXPECT_EQ(10u, Le32(a, c1 + 0));
  // The second field repeats the id of the group asked for, here 1.
  EXPECT_EQ(1u, Le32(a, c1 + 4));
  EXPECT_EQ(5u, Le32(a, c1 + 8));
  EXPECT_EQ("10.1.2.3", CString(a, c1 + 12, 20));
  EXPECT_EQ("Door", CString(a, c1 + 32, 50));
  EXPECT_EQ("front door", CString(a, c1 + 82, 100));
  // The last field is the camera's state. It is 0 for Door and 1 for Hall, the same values the
  // compressed directory shows at the end of its camera lines.
  EXPECT_EQ(0u, Le32(a, c1 + 184));
  EXPECT_EQ(11u, Le32(a, c2 + 0));
  EXPECT_EQ("Hall", CString(a, c2 + 32, 50));
  EXPECT_EQ(1u, Le32(a, c2 + 184));

  // A group that doesn't exist gets a normal answer with a zero count and no records.
  EXPECT_EQ(std::string(4, '\0'), Ask("GETCAMERINCG 7, 99 admin\r\n", 4));
}

// Undoes the escape scheme (written here from the scheme, not taken from the library).
std::string Unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Spaces inside a block arrive as \s, which is why the caller can split the line at plain
    // spaces first and unescape each piece afterwards.
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash at the very end has none and is
    // dropped.
    if (++i >= in.size()) break;
    switch (in[i]) {
      case '0':
        out += '\0';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 's':
        out += ' ';
        break;
      case 'c':
        out += ',';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      // An unknown escape adds nothing, so a block that contains one comes out short and fails the
      // 64-byte check.
      default:
        break;
    }
  }
  return out;
}

TEST_F(InfoPortTest, ChannelInfoIsOneLineOfEscaped64ByteBlocks) {
  Conn c(sim_->InfoPort());
  c.Send("GETCHANNELINFO 88, 10\r\n");
  const std::string line = c.ReadLine();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(0u, line.rfind("GETCHANNELINFO 88, ", 0)) << line;
  std::vector<std::string> blocks;
  std::string rest = line.substr(line.find(", ") + 2);
  // The bound includes rest.size() so that a trailing space would give one more, empty block and
  // fail the count instead of going unnoticed.
  for (size_t at = 0; at <= rest.size();) {
    const size_t sp = rest.find(' ', at);
    blocks.push_back(Unescape(rest.substr(at, sp == std::string::npos ? std::string::npos : sp - at)));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  ASSERT_EQ(2u, blocks.size());
  // The explicit length 8 is needed because the ids contain zero bytes, at which a plain C string
  // would end. These ids are big-endian, unlike the little-endian numbers in the binary records.
  const std::string expectedIds[2] = {std::string("\0\0\0\x0a\0\0\0\x00", 8),
                                      std::string("\0\0\0\x0a\0\0\0\x02", 8)};
  const char* names[2] = {"Door main", "Door sub"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(64u, blocks[i].size());
    EXPECT_EQ(expectedIds[i], blocks[i].substr(0, 8));  // big-endian camera id, channel id
    EXPECT_EQ(names[i], CString(blocks[i], 8, 56));
  }
  // An unknown camera: the line without parameters.
  Conn d(sim_->InfoPort());
  d.Send("GETCHANNELINFO 89, 4242\r\n");
  EXPECT_EQ("GETCHANNELINFO 89", d.ReadLine());
}

// Seven-step upload as the client's administration requests send it; returns the acks seen.
int UploadWithIds(Conn& c, const std::string& line, const std::string& record,
                  const std::vector<uint32_t>& ids) {
  int acks = 0;
  // Each step waits for its one-byte ack before the next is sent. A full upload gives 3 acks for
  // line, record and count plus one per id, so two ids give 5; a missing ack lowers the total.
  auto step = [&](const std::string& bytes) {
    c.Send(bytes);
    acks += c.ReadExact(1).size();
  };
  step(line);
  step(record);
  std::string count(4, '\0');
  // Only the low byte of the count is filled in, so this helper works for up to 255 ids.
  count[0] = static_cast<char>(ids.size());
  step(count);
  // The id is copied in the host's byte order, so the test relies on a little-endian machine.
  for (uint32_t id : ids) step(std::string(reinterpret_cast<const char*>(&id), 4));
  return acks;
}

std::vector<std::string> Records(const std::string& answer, size_t size) {
  std::vector<std::string> out;
  const uint32_t n = Le32(answer, 0);
  // The second condition stops at a record that is cut off: with 176-byte records, a count of 2
  // and 280 bytes received, only the first is returned because the second would need 356.
  for (uint32_t i = 0; i < n && 4 + (i + 1) * size <= answer.size(); ++i)
    out.push_back(answer.substr(4 + i * size, size));
  return out;
}

std::vector<uint32_t> IdsOf(const std::string& answer) {
  std::vector<uint32_t> out;
  // Starts after the count at offset 0, which is not compared with the number of ids found.
  for (size_t at = 4; at + 4 <= answer.size(); at += 4) out.push_back(Le32(answer, at));
  return out;
}

TEST_F(InfoPortTest, UsersRoundTripThroughAddModDelAndLogIn) {
  auto listUsers = [&] {
    Conn c(sim_->InfoPort());
    c.Send("GETUSERLIST 3, admin\r\n");
    // The count must be read first, because it decides how many more bytes belong to the answer.
    std::string head = c.ReadExact(4);
    return Records(head + c.ReadExact(Le32(head, 0) * 176), 176);
  };
  ASSERT_EQ(2u, listUsers().size());
  EXPECT_EQ("secret", CString(listUsers()[0], 132, 33));

  std::string rec(176, '\0');
  rec.replace(0, 5, "carol");
  // The whole transformed password replaces 28 bytes, so the record keeps its 176 bytes only if
  // that password is 28 bytes long.
  rec.replace(132, 28, qorsim::TransformPassword("pw9"));  // a client with the marker file sends this
  {
    Conn c(sim_->InfoPort());
    EXPECT_EQ(5, UploadWithIds(c, "ADDUSER 20\r\n", rec, {10, 300}));
  }
  const auto users = listUsers();
  ASSERT_EQ(3u, users.size());
  EXPECT_EQ(rec, users[2]);  // stored as sent
  {
    Conn c(sim_->InfoPort());
    c.Send("GETUSERRESLIST 21, carol\r\n");
    const std::string head = c.ReadExact(4);
    EXPECT_EQ((std::vector<uint32_t>{10, 300}), IdsOf(head + c.ReadExact(8)));
  }
  // The added user can log in with the transformed password.
  {
    Conn ctl(sim_->ControlPort());
    EXPECT_GT(simtest::Login(ctl, "carol", qorsim::TransformPassword("pw9")), 0);
  }
  // MODUSER replaces the record and its resources.
  rec.replace(132, 28, std::string(28, '\0'));
  // The old password field was zeroed first, since "new" is shorter and the rest of the old value
  // would otherwise stay behind it.
  rec.replace(132, 3, "new");
  {
    Conn c(sim_->InfoPort());
    // With no ids the zero count is still sent and acknowledged, hence 3 acks.
    EXPECT_EQ(3, UploadWithIds(c, "MODUSER 22\r\n", rec, {}));
  }
  EXPECT_EQ("new", CString(listUsers()[2], 132, 33));
  // DELUSER answers one byte and removes the user; a login is then refused.
  {
    Conn c(sim_->InfoPort());
    c.Send("DELUSER 23, carol\r\n");
    EXPECT_EQ(1u, c.ReadExact(1).size());
  }
  EXPECT_EQ(2u, listUsers().size());
  Conn ctl(sim_->ControlPort());
  ctl.Send("USER 1, carol\r\n");
  // The refusal comes on the USER line already, before a password is sent.
  EXPECT_EQ("530 1, Permission denied", ctl.ReadLine());
}

TEST_F(InfoPortTest, ResourcesLogicGroupsAndServerPropertiesRoundTrip) {
  // Resources start as the configured cameras.
  std::string head = Ask("GETRESOURCELIST 1, admin\r\n", 4);
  ASSERT_EQ(3u, Le32(head, 0));

  std::string res(172, '\0');
  // Setting the lowest byte gives the little-endian id 42, as the other three bytes are zero.
  res[0] = 42;
  res.replace(4, 3, "PTZ");
  {
    Conn c(sim_->InfoPort());
    c.Send("ADDRESOURCE 2\r\n");
    // This upload has two steps without an id list: one ack for the command line, then one for the
    // record.
    EXPECT_EQ(1u, c.ReadExact(1).size());
    c.Send(res);
    EXPECT_EQ(1u, c.ReadExact(1).size());
  }
  {
    Conn c(sim_->InfoPort());
    c.Send("GETRESOURCELIST 3, admin\r\n");
    const std::string h = c.ReadExact(4);
    const auto recs = Records(h + c.ReadExact(Le32(h, 0) * 172), 172);
    ASSERT_EQ(4u, recs.size());
    EXPECT_EQ(res, recs[3]);
  }
  {
    Conn c(sim_->InfoPort());
    c.Send("DELRESOURCE 4, 42\r\n");
    EXPECT_EQ(1u, c.ReadExact(1).size());
  }
  EXPECT_EQ(3u, Le32(Ask("GETRESOURCELIST 5, admin\r\n", 4), 0));

  // Logic groups: the configured groups, their cameras as members; add one with members.
  std::string lg(156, '\0');
  lg[0] = 9;
  lg.replace(4, 4, "Roof");
  {
    Conn c(sim_->InfoPort());
    EXPECT_EQ(6, UploadWithIds(c, "ADDLOGICGROUP 6\r\n", lg, {11, 10, 300}));
  }
  EXPECT_EQ(3u, Le32(Ask("GETLOGICGROUPLIST 7, admin\r\n", 4), 0));
  // The members come back in the order they were uploaded, not sorted; 16 bytes are the count and
  // three ids.
  EXPECT_EQ((std::vector<uint32_t>{11, 10, 300}), IdsOf(Ask("GETRESINGROUP 8, 9\r\n", 16)));
  EXPECT_EQ((std::vector<uint32_t>{10, 11}), IdsOf(Ask("GETLGRES 9, admin 1\r\n", 12)));

  // Server properties: 208 bytes, replaced by MODSERVERPROPINFO.
  const std::string prop = Ask("GETSERVERPROPINFO 10\r\n", 208);
  ASSERT_EQ(208u, prop.size());
  EXPECT_EQ("Test Server", CString(prop, 0, 50));
  std::string changed = prop;
  changed[100] = 'Z';
  {
    Conn c(sim_->InfoPort());
    c.Send("MODSERVERPROPINFO 11\r\n");
    // The ack for the command line has to be consumed here, or the check below would read it in
    // place of the ack for the record.
    c.ReadExact(1);
    c.Send(changed);
    EXPECT_EQ(1u, c.ReadExact(1).size());
  }
  EXPECT_EQ(changed, Ask("GETSERVERPROPINFO 12\r\n", 208));
}

TEST_F(InfoPortTest, LoginUserListAndKillUser) {
  Conn ctl(sim_->ControlPort());
  // The control connection stays open through the test, and the id from the login must reappear in
  // the list at offset 52 of the user's 76-byte record.
  const int id = simtest::Login(ctl, "op", "op1");
  ASSERT_GT(id, 0);
  std::string head = Ask("GETLOGINUSERLIST 1\r\n", 4 + 76);
  ASSERT_EQ(80u, head.size());
  EXPECT_EQ(1u, Le32(head, 0));
  EXPECT_EQ("op", CString(head, 4, 32));
  EXPECT_EQ("127.0.0.1", CString(head, 4 + 32, 20));
  EXPECT_EQ(static_cast<uint32_t>(id), Le32(head, 4 + 52));

  EXPECT_EQ(1u, Ask("KILLUSER 2, op\r\n", 1).size());
  // The command goes in on the information port, but its effect is that the user's control
  // connection is closed.
  EXPECT_TRUE(ctl.ClosedByPeer());
}

TEST_F(InfoPortTest, SendDataTextIsKeptAndLoneCommandsGetOneReply) {
  {
    Conn c(sim_->InfoPort());
    c.Send("free text, with spaces");
    // The text has no line end, so the pause lets it arrive on its own; sent back to back, the two
    // writes could be read as one piece.
    usleep(20000);
    c.Send("TRANSFEROVER 1 \r\n");
    EXPECT_EQ("200 1, Command OK", c.ReadLine());
  }
  ASSERT_EQ(1u, sim_->ReceivedData().size());
  EXPECT_EQ("free text, with spaces", sim_->ReceivedData()[0]);

  Conn c(sim_->InfoPort());
  c.Send("SENDCLIENTINFO 77, x y\r\n");
  EXPECT_EQ("200 77, Command OK", c.ReadLine());
  // Text given as a command's parameter is not added to the received data, so the count stays at
  // 1.
  EXPECT_EQ(1u, sim_->ReceivedData().size());
}

TEST_F(InfoPortTest, TruncatedUploadEndsOnlyItsConnection) {
  Conn broken(sim_->InfoPort());
  broken.Send("ADDUSER 1\r\n");
  EXPECT_EQ(1u, broken.ReadExact(1).size());
  broken.Send(std::string(100, 'x'));  // 76 bytes short, then the client goes away
  broken.Close();
  EXPECT_EQ(248u, Ask("SEVERNAME 2\r\n", 248).size());
  Conn c(sim_->InfoPort());
  c.Send("GETUSERLIST 3, admin\r\n");
  // The partial record was not stored: only the two configured users are listed.
  EXPECT_EQ(2u, Le32(c.ReadExact(4), 0));
}

std::string Inflate(const std::string& z) {
  std::string out(262144, '\0');
  // On input len is the room in the buffer, on return the inflated size. A larger result makes
  // uncompress fail, and the marker text returned then can't match a directory.
  uLongf len = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(z.data()),
                 z.size()) != Z_OK) {
    return "<inflate failed>";
  }
  out.resize(len);
  return out;
}

TEST_F(InfoPortTest, CompressedDirectoryInflatesToTheDirectoryText) {
  Conn c(sim_->DirPort());
  // The request is a length byte and the name. The literal is split because \x would also take the
  // "ad" of "admin" as hex digits.
  c.Send(std::string("\x05") + "admin");
  const std::string head = c.ReadExact(3);
  ASSERT_EQ(3u, head.size());
  // The length is three bytes, lowest first; the casts keep bytes from 0x80 up from being
  // sign-extended.
  const size_t len = static_cast<uint8_t>(head[0]) | static_cast<uint8_t>(head[1]) << 8 |
                     static_cast<uint8_t>(head[2]) << 16;
  const std::string z = c.ReadExact(len);
  ASSERT_EQ(len, z.size());
  // Every field ends with \v, so an empty description shows as two in a row. Cameras follow their
  // group, and channels their camera.
  const std::string expected =
      "g\v1\vFront\vfront side\v\n"
      "c\v10\v10.1.2.3\v5\vDoor\vfront door\v0\v\n"
      "n\v0\vDoor main\v\n"
      "n\v2\vDoor sub\v\n"
      "c\v11\v10.1.2.3\v5\vHall\v\v1\v\n"
      "n\v0\vDoor main\v\n"
      "g\v7\vBack\v\v\n"
      "c\v300\v10.1.2.3\v5\vYard\vfront door\v0\v\n"
      "n\v0\vDoor main\v\n";
  EXPECT_EQ(expected, Inflate(z));
  EXPECT_TRUE(c.ClosedByPeer());

  // A camera state change made through TERMREFRESH shows in the next fetch.
  sim_->RaiseTermRefresh(11, 0);
  Conn again(sim_->DirPort());
  again.Send(std::string("\x05") + "admin");
  const std::string h2 = again.ReadExact(3);
  // Only the two lower length bytes are used, which is enough while the compressed text stays
  // below 65536 bytes.
  const std::string text =
      Inflate(again.ReadExact(static_cast<uint8_t>(h2[0]) | static_cast<uint8_t>(h2[1]) << 8));
  EXPECT_NE(std::string::npos, text.find("c\v11\v10.1.2.3\v5\vHall\v\v0\v\n")) << text;
}

TEST_F(InfoPortTest, CompressedDirectoryRefusesUnknownUsers) {
  Conn c(sim_->DirPort());
  c.Send(std::string("\x03") + "bob");
  EXPECT_TRUE(c.ClosedByPeer());
  // The refusal is a bare close, with no bytes sent before it.
  EXPECT_EQ("", c.Buffered());
}

}  // namespace
