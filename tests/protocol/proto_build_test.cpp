/*
 * Checks the code that turns command and reply structures into protocol text lines, running the
 * same tests over each table in AllTables. Helpers fill a structure, build its line and hand back
 * either the text or a failure marker, which the tests compare with literal lines. Several tests
 * feed the result to the parser to show that both directions agree. Others surround the output
 * with marker bytes to catch writes beyond the stated size. The last test compares the keyword and
 * reply tables with a second, written-out copy.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proto_tables.h"

namespace {

// Neither cmd nor seq is checked here, so tests can pass values out of range and see how the
// builder treats them. A parameter too long for its slot is cut by snprintf, and parameters beyond
// kSlots are not copied.
template <class T>
typename T::Buf CommandBuf(int cmd, int seq, const std::vector<std::string>& paras) {
  typename T::Buf buf{};
  buf.type = 0;
  buf.cmd = cmd;
  buf.seqNum = seq;
  // Holds the full count even when the copy loop below stops at kSlots.
  buf.paraNum = int(paras.size());
  for (size_t i = 0; i < paras.size() && i < size_t(T::kSlots); ++i)
    std::snprintf(buf.paras[i], sizeof buf.paras[i], "%s", paras[i].c_str());
  return buf;
}

// A reply is marked by type 1. retCode is an index into the reply table and not the number on the
// wire: index 3 is written as 502.
template <class T>
typename T::Buf ReplyBuf(int retCode, int seq) {
  typename T::Buf buf{};
  buf.type = 1;
  buf.retCode = retCode;
  buf.seqNum = seq;
  return buf;
}

// Returns the built text, or "<failed>" for a negative length, so one string comparison covers
// both outcomes. The text is cut by the returned length rather than at a NUL, which means a wrong
// length shows up as wrong text.
template <class T>
std::string Build(const typename T::Buf& buf, int* ret = nullptr) {
  std::vector<char> out(T::kMaxLine, '#');
  const int len = T::Build(out.data(), &buf);
  if (ret) *ret = len;
  return len < 0 ? std::string("<failed>") : std::string(out.data(), size_t(len));
}

template <class T>
class protocolBuild : public ::testing::Test {};
TYPED_TEST_SUITE(protocolBuild, AllTables, TableName);

TYPED_TEST(protocolBuild, CommandLines) {
  using T = TypeParam;
  const int user = 0;  // USER is value 0 in every table
  struct Row {
    int seq;
    std::vector<std::string> paras;
    std::string line;
  };
  // The rows fix three edge cases: with no parameters the comma is left out, a single empty
  // parameter still produces the comma and space, and a negative sequence number is written as 0.
  const std::vector<Row> rows = {
      {17, {"admin", "x"}, "USER 17, admin x\r\n"},
      {17, {}, "USER 17\r\n"},
      {-3, {"a"}, "USER 0, a\r\n"},
      {INT_MAX, {""}, "USER 2147483647, \r\n"},
  };
  for (const Row& r : rows) {
    int len = 0;
    EXPECT_EQ(Build<T>(CommandBuf<T>(user, r.seq, r.paras), &len), r.line);
    // The returned length counts the CR and LF but not the terminating NUL.
    EXPECT_EQ(len, int(r.line.size()));
  }
}

TYPED_TEST(protocolBuild, ReplyLines) {
  using T = TypeParam;
  // The first argument selects both the number and the message, so index 0 gives 200 with "Command
  // OK". As with commands, a negative sequence number becomes 0.
  EXPECT_EQ(Build<T>(ReplyBuf<T>(0, 45)), "200 45, Command OK\r\n");
  EXPECT_EQ(Build<T>(ReplyBuf<T>(3, 1)), "502 1, Unimplemeted\r\n");
  EXPECT_EQ(Build<T>(ReplyBuf<T>(10, 65535)), "431 65535, Authentication failed\r\n");
  EXPECT_EQ(Build<T>(ReplyBuf<T>(6, -1)), "331 0, Id is OK, authentication required\r\n");
  // 600 exists in the server link's table only.
  EXPECT_EQ(Build<T>(ReplyBuf<T>(11, 9)), T::kCodeNum > 11 ? "600 9, Command OK\r\n" : "<failed>");
  EXPECT_EQ(Build<T>(ReplyBuf<T>(-1, 9)), "<failed>");
}

TYPED_TEST(protocolBuild, CommandsOutsideTheTableFail) {
  using T = TypeParam;
  EXPECT_EQ(Build<T>(CommandBuf<T>(-1, 1, {})), "<failed>");
  // kCmdNum is one past the last valid index, so it is the smallest value too large to be
  // accepted.
  EXPECT_EQ(Build<T>(CommandBuf<T>(T::kCmdNum, 1, {})), "<failed>");
  // INVALID itself can be written; no parser will ever match it.
  EXPECT_EQ(Build<T>(CommandBuf<T>(T::kInvalid, 1, {})), "INVALID 1\r\n");
}

TYPED_TEST(protocolBuild, ParametersAreBoundedBySlotsAndLength) {
  using T = TypeParam;
  // Starts with no parameters and then fills the slots directly, because CommandBuf would always
  // leave a terminator in each one.
  auto buf = CommandBuf<T>(0, 5, {});
  for (int i = 0; i < T::kSlots; ++i) std::snprintf(buf.paras[i], sizeof buf.paras[i], "%d", i);
  std::memset(buf.paras[0], 'z', sizeof buf.paras[0]);  // no terminator at all
  // Claims ten parameters more than there are slots. A builder that trusted this count would read
  // beyond the array.
  buf.paraNum = T::kSlots + 10;

  // Only 63 characters of the unterminated slot may appear. The first parameter follows a comma
  // and a space, and each later one follows a single space.
  std::string expected = "USER 5, " + std::string(63, 'z');
  for (int i = 1; i < T::kSlots; ++i) expected += " " + std::to_string(i);
  expected += "\r\n";
  EXPECT_EQ(Build<T>(buf), expected);
}

TYPED_TEST(protocolBuild, LongestLineFitsMaxLineExactly) {
  using T = TypeParam;
  // Finds the longest keyword; on a tie the earlier one stays, which does not matter since only
  // the length counts.
  int longest = 0;
  for (int k = 1; k < T::kCmdNum; ++k)
    if (std::strlen(T::Cmds()[k]) > std::strlen(T::Cmds()[longest])) longest = k;
  // INT_MAX gives the sequence number its greatest width, ten digits.
  auto buf = CommandBuf<T>(longest, INT_MAX, {});
  // Writes 63 characters and leaves the rest of each slot as CommandBuf zeroed it, so the text
  // stays terminated.
  for (int i = 0; i < T::kSlots; ++i) std::memset(buf.paras[i], 'p', 63);
  buf.paraNum = T::kSlots;

  int len = 0;
  const std::string line = Build<T>(buf, &len);
  // kMaxLine includes the NUL, hence the minus one. With 6 slots and a 13-letter keyword the line
  // is 13 + 1 + 10 + 2 + 6 * 63 + 5 + 2 = 411 characters, which calls for a kMaxLine of 412. A
  // longer keyword, a wider slot or another slot has to raise the limit too.
  EXPECT_EQ(len, T::kMaxLine - 1);

  // And it reads back field for field.
  std::vector<std::string> paras(size_t(T::kSlots), std::string(63, 'p'));
  EXPECT_EQ(ParseWith<T>(line), Cmd(len, T::Cmds()[longest], INT_MAX, paras));
}

TYPED_TEST(protocolBuild, SizedBuildNeverWritesPastTheBuffer) {
  using T = TypeParam;
  const auto buf = CommandBuf<T>(0, 17, {"admin"});  // "USER 17, admin\r\n" = 16 + NUL
  // The sizes cover no room at all, room for the NUL only, one byte too few, and an exact fit.
  for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(17)}) {
    // The eight extra bytes lie beyond the size passed on, so a write past the end hits a marker
    // instead of foreign memory.
    std::vector<char> out(size + 8, '#');
    const int len = T::BuildN(out.data(), size, &buf);
    // At 16 the text would fit but its NUL would not, and that counts as failure.
    EXPECT_EQ(len, size == 17 ? 16 : -1) << size;
    // A failed build leaves an empty string, but with size 0 there is no byte to hold even the
    // NUL.
    if (size > 0) {
      EXPECT_EQ(std::strlen(out.data()), size_t(len < 0 ? 0 : len));
    }
    for (size_t i = size; i < out.size(); ++i)
      ASSERT_EQ(out[i], '#') << "byte " << i << " written with size " << size;
  }
}

TYPED_TEST(protocolBuild, BuiltLinesParseBack) {
  using T = TypeParam;
  // The sets include a comma inside a parameter, a backslash followed by a letter, and a parameter
  // of the full 63 characters, all of which must come back unchanged. None contains a space, since
  // a space separates parameters.
  const std::vector<std::vector<std::string>> paraSets = {
      {}, {"1"}, {"65541", "Left", "50"}, {"a,b", "\\s", std::string(63, 'q')}};
  // kCmdNum - 2 is the last real command, as INVALID takes the final index and is not matched by
  // the parser.
  for (int cmd : {0, 1, 6, T::kCmdNum - 2}) {
    for (const auto& paras : paraSets) {
      const std::string line = Build<T>(CommandBuf<T>(cmd, 4242, paras));
      // Without parameters there is no comma, which the shorter copies refuse.
      const Parsed expect = (paras.empty() && T::kShort) ? Invalid(int(line.size()))
                                                         : Cmd(int(line.size()), T::Cmds()[cmd], 4242, paras);
      EXPECT_EQ(ParseWith<T>(line), expect) << line;
    }
  }
  // Each reply index is tried. Where a table has code 600, its message equals that of 200, so the
  // number must lead back to the right index.
  for (int code = 0; code < T::kCodeNum; ++code) {
    const std::string line = Build<T>(ReplyBuf<T>(code, 31000));
    EXPECT_EQ(ParseWith<T>(line), Reply(int(line.size()), code, 31000, T::Msgs()[code]));
  }
}

TYPED_TEST(protocolBuild, FormatCmdLines) {
  using T = TypeParam;
  // In the short tables CHB stands directly before INVALID, while in the long one its index is 47.
  // The ASSERT that follows stops the test if a table has been reordered, before the literal lines
  // are compared.
  const int chb = T::kShort ? T::kCmdNum - 2 : 47;
  ASSERT_STREQ(T::Cmds()[chb], "CHB");
  const int tcamc = T::kShort ? 13 : 26;
  ASSERT_STREQ(T::Cmds()[tcamc], "TCAMC");

  // The unsized Format is not told how large this array is, so the lines built here must stay
  // below 256 bytes.
  char out[256];
  // Format runs while the arguments are evaluated, so out already holds the new line when the
  // lambda compares it.
  auto expectLine = [&](int len, const char* want) {
    EXPECT_EQ(len, int(std::strlen(want)));
    EXPECT_STREQ(out, want);
  };
  expectLine(T::Format(out, chb, 7, ""), "CHB 7\r\n");
  // An empty format string gives no comma, but "%s" with empty text does. The format decides this,
  // not the text it produces.
  expectLine(T::Format(out, chb, 7, "%s", ""), "CHB 7, \r\n");
  expectLine(T::Format(out, chb, -7, "%s", "x"), "CHB 0, x\r\n");
  expectLine(T::Format(out, tcamc, 1234, "%d %s %d", 65541, "Left", 50), "TCAMC 1234, 65541 Left 50\r\n");
  // Both ends of the command range are tried: one below the first index and one past the last.
  EXPECT_EQ(T::Format(out, -1, 1, "x"), -1);
  EXPECT_EQ(T::Format(out, T::kCmdNum, 1, "x"), -1);
}

TYPED_TEST(protocolBuild, FormatCmdRefusesTextThatDoesNotFit) {
  using T = TypeParam;
  // Sized form: the line plus its NUL must fit exactly.
  for (const std::string& text : {std::string(), std::string(40, 't')}) {
    // For the empty text this is 10 characters, so sizes 9 and 10 must fail and 11 must succeed.
    // The 40-character text moves the same boundary to 50 and 51.
    const std::string want = "USER 5, " + text + "\r\n";
    for (size_t size : {want.size() - 1, want.size(), want.size() + 1}) {
      std::vector<char> out(size + 8, '#');
      const int len = T::FormatN(out.data(), size, 0, 5, "%s", text.c_str());
      if (size > want.size()) {
        EXPECT_EQ(len, int(want.size()));
        EXPECT_EQ(std::string(out.data()), want);
      } else {
        EXPECT_EQ(len, -1) << size;
        // On failure the caller finds an empty string and not a line that was cut short.
        EXPECT_EQ(out[0], '\0');
      }
      for (size_t i = size; i < out.size(); ++i)
        ASSERT_EQ(out[i], '#') << "byte " << i << " written with size " << size;
    }
  }

  // Unsized form: bounded by PROTO_MAX_LINE.
  const std::string huge(size_t(T::kMaxLine), 'h');
  // The 64 bytes after kMaxLine serve as markers; the loop below checks that none was touched.
  std::vector<char> out(size_t(T::kMaxLine) + 64, '#');
  EXPECT_EQ(T::Format(out.data(), 0, 5, "%s", huge.c_str()), -1);
  for (size_t i = size_t(T::kMaxLine); i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "byte " << i;
}

// The wire vocabulary, spelled out once more so that a slip in either copy shows.
TEST(protocolTables, KeywordsAndReplyCodes) {
  // The position in each list is the numeric value of the command, so inserting or moving a word
  // shifts all the values after it. Spelling and letter case are compared exactly as they stand,
  // including the mixed case of QuerySysInfo.
  const std::vector<std::string> vennet = {"USER",
                                           "PASS",
                                           "CHANNEL",
                                           "PORT",
                                           "START",
                                           "PAUSE",
                                           "QUIT",
                                           "SEVERNAME",
                                           "GETCG",
                                           "GETCAMERINCG",
                                           "RECVPORT",
                                           "ACDPORT",
                                           "ACTPORT",
                                           "TERMREFRESH",
                                           "ALARM",
                                           "MOTIONDETECTION",
                                           "TALARM",
                                           "TMOTIONDETECTION",
                                           "TCONFIG",
                                           "TREADCONFIG",
                                           "TSETID",
                                           "TAUTH",
                                           "TPORT",
                                           "TADDSTR",
                                           "TSTARTVIDT",
                                           "TSTARTVIDS",
                                           "TCAMC",
                                           "TIOC",
                                           "TSETTVIDPARAM",
                                           "TSETSVIDPARAM",
                                           "TREBOOT",
                                           "TSETSERVERIP",
                                           "TQOSC",
                                           "TQUIT",
                                           "TUARTDAT",
                                           "TTSYNCREQ",
                                           "TTSYNCRES",
                                           "GETLOGINUSERLIST",
                                           "GETRESOURCELIST",
                                           "GETUSERLIST",
                                           "GETUSERRESLIST",
                                           "ADDUSER",
                                           "DELUSER",
                                           "MODUSER",
                                           "KILLUSER",
                                           "DISKFULL",
                                           "THB",
                                           "CHB",
                                           "GETSERVERPROPINFO",
                                           "MODSERVERPROPINFO",
                                           "GETLOGICGROUPLIST",
                                           "GETRESINGROUP",
                                           "ADDLOGICGROUP",
                                           "DELLOGICGROUP",
                                           "MODLOGICGROUP",
                                           "ADDRESOURCE",
                                           "DELRESOURCE",
                                           "MODRESOURCE",
                                           "GETUSERRIGHT",
                                           "TAUDDAT",
                                           "GETALLVP",
                                           "GETVIDEOPLAN",
                                           "ADDVIDEOPLAN",
                                           "DELVIDEOPLAN",
                                           "MODVIDEOPLAN",
                                           "GETALLSTATION",
                                           "GETSTATIONPROP",
                                           "MODSTATIONPROP",
                                           "SENDSELFINFO",
                                           "ADDSTATION",
                                           "DELSTATION",
                                           "REBOOTSERVER",
                                           "REBOOTSTATION",
                                           "ADDUSERGROUP",
                                           "DELUSERGROUP",
                                           "GETCHANNELINFO",
                                           "TRANSFEROVER",
                                           "SENDCLIENTINFO",
                                           "SCONFIG",
                                           "SREADCONFIG",
                                           "GETLGRES",
                                           "QuerySysInfo",
                                           "INVALID"};
  // Agrees with the list above only for the first seven words. TSETID, for instance, is 7 here but
  // 20 there, so a command number has meaning only together with its own table.
  const std::vector<std::string> lumora = {"USER",
                                           "PASS",
                                           "CHANNEL",
                                           "PORT",
                                           "START",
                                           "PAUSE",
                                           "QUIT",
                                           "TSETID",
                                           "TAUTH",
                                           "TPORT",
                                           "TADDSTR",
                                           "TSTARTVIDT",
                                           "TSTARTVIDS",
                                           "TCAMC",
                                           "TIOC",
                                           "TALARM",
                                           "TMOTIONDETECTION",
                                           "TSETTVIDPARAM",
                                           "TSETSVIDPARAM",
                                           "TREBOOT",
                                           "TSETSERVERIP",
                                           "TQOSC",
                                           "TQUIT",
                                           "TUARTDAT",
                                           "TTSYNCREQ",
                                           "TTSYNCRES",
                                           "TCONFIG",
                                           "TREADCONFIG",
                                           "TAUDDAT",
                                           "THB",
                                           "CHB",
                                           "INVALID"};
  // Matches the previous list up to TIOC at 14 and then departs from it: 15 is TSETTVIDPARAM here
  // and TALARM there.
  const std::vector<std::string> tessik = {
      "USER",         "PASS",   "CHANNEL", "PORT",          "START",         "PAUSE",
      "QUIT",         "TSETID", "TAUTH",   "TPORT",         "TADDSTR",       "TSTARTVIDT",
      "TSTARTVIDS",   "TCAMC",  "TIOC",    "TSETTVIDPARAM", "TSETSVIDPARAM", "TREBOOT",
      "TSETSERVERIP", "TQOSC",  "TQUIT",   "THB",           "CHB",           "INVALID"};

  // Copies the C strings into std::string so that the comparison looks at the text and not at
  // pointer values. The length comes from the table's own count, so an extra or dropped entry also
  // fails.
  auto table = [](const char* const* words, int n) { return std::vector<std::string>(words, words + n); };
  EXPECT_EQ(table(VennetProto::PROTO_CMD_STR, VennetProto::PROTO_CMD_NUM), vennet);
  EXPECT_EQ(table(LumoraProto::PROTO_CMD_STR, LumoraProto::PROTO_CMD_NUM), lumora);
  EXPECT_EQ(table(TessikProto::PROTO_CMD_STR, TessikProto::PROTO_CMD_NUM), tessik);

  // Enumerators other parts name by value.
  static_assert(VennetProto::SEVERNAME == 7 && VennetProto::GETCAMERINCG == 9 && VennetProto::CHB == 47 &&
                VennetProto::TAUDDAT == 59 && VennetProto::QuerySysInfo == 81 && VennetProto::INVALID == 82);
  // Checked at compile time, so an enumerator that moves stops the build before any test runs.
  static_assert(LumoraProto::TUARTDAT == 23 && LumoraProto::TAUDDAT == 28 && LumoraProto::INVALID == 31);
  static_assert(TessikProto::TCAMC == 13 && TessikProto::TIOC == 14 && TessikProto::TSETTVIDPARAM == 15 &&
                TessikProto::TREBOOT == 17 && TessikProto::INVALID == 23);
  static_assert(VennetProto::PROTO_PARA_NUM == 32 && LumoraProto::PROTO_PARA_NUM == 64 &&
                TessikProto::PROTO_PARA_NUM == 6);

  // codes and msgs run in parallel: the same index gives the number and its text, as 8 gives 421
  // and "Channel not found".
  const std::vector<std::string> codes = {"200", "500", "501", "502", "503", "530",
                                          "331", "230", "421", "422", "431", "600"};
  const std::vector<std::string> msgs = {"Command OK",
                                         "Syntax error(unrecognized command)",
                                         "Syntax error(invalid arguments)",
                                         "Unimplemeted",
                                         "Command Execute Error",
                                         "Permission denied",
                                         "Id is OK, authentication required",
                                         "Id Authentication ok",
                                         "Channel not found",
                                         "User Id not found",
                                         "Authentication failed",
                                         "Command OK"};
  EXPECT_EQ(table(VennetProto::PROTO_RETCODE_STR, 12), codes);
  EXPECT_EQ(table(VennetProto::PROTO_RETCODE_MSG, 12), msgs);
  // The other two tables hold the same replies without the last one, 600, so the first eleven
  // entries serve for both.
  const std::vector<std::string> codes11(codes.begin(), codes.begin() + 11);
  const std::vector<std::string> msgs11(msgs.begin(), msgs.begin() + 11);
  // Confirms the counts first, because the comparisons below read eleven entries using a literal
  // number.
  static_assert(LumoraProto::PROTO_RETCODE_NUM == 11 && TessikProto::PROTO_RETCODE_NUM == 11);
  EXPECT_EQ(table(LumoraProto::PROTO_RETCODE_STR, 11), codes11);
  EXPECT_EQ(table(LumoraProto::PROTO_RETCODE_MSG, 11), msgs11);
  EXPECT_EQ(table(TessikProto::PROTO_RETCODE_STR, 11), codes11);
  EXPECT_EQ(table(TessikProto::PROTO_RETCODE_MSG, 11), msgs11);
}

}  // namespace
