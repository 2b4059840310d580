/*
 * Runs the line parser of the three protocol tables over fixed and generated lines and compares
 * complete results. ParseWith flattens a table's buffer into a Parsed, and Cmd, Reply and Invalid
 * build the expected one, so a case covers the return value as well as the fields. Two row tables
 * hold the shared grammar and the points where the tables differ. The remaining typed tests build
 * their lines from the table's own slot count, keywords and codes, so they follow changes to a
 * table.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proto_tables.h"

namespace {

struct Case {
  // Only a label for the failure trace; the parser never sees it.
  const char* what;
  std::string text;
  // The first number is the parser's return value: the length of the first line with its CR LF,
  // also for a refused line, or -1 when no CR LF is found. "PASS 1, a\r\n" followed by a second
  // line gives 11.
  Parsed expect;
};

// Lines every table reads alike. Each holds a comma, which the shorter copies need.
const std::vector<Case> kCommonCases = {
    {"lower-case keyword", "user 12, admin\r\n", Cmd(16, "USER", 12, {"admin"})},
    {"keyword glued to more letters", "USERX 12, a\r\n", Invalid(13)},
    {"keyword followed by a TAB", "USER\t12, a\r\n", Invalid(12)},
    {"INVALID is never matched", "INVALID 3, x\r\n", Invalid(14)},
    {"unknown keyword", "HELLO 3, x\r\n", Invalid(12)},
    {"leading spaces", "  PASS 3, x\r\n", Cmd(13, "PASS", 3, {"x"})},
    {"runs of spaces between parameters", "PASS 3,  a   b \r\n", Cmd(17, "PASS", 3, {"a", "b"})},
    {"comma inside a parameter", "PASS 3, a,b\r\n", Cmd(13, "PASS", 3, {"a,b"})},
    {"TAB inside a parameter", "PASS 3, a\tb\r\n", Cmd(13, "PASS", 3, {"a\tb"})},
    {"no space after the comma", "PASS 8,x y\r\n", Cmd(12, "PASS", 8, {"x", "y"})},
    {"TAB ends the sequence number", "PASS 8\tx,y\r\n", Cmd(12, "PASS", 8, {"x,y"})},
    {"comma and nothing after it", "CHB 7, \r\n", Cmd(9, "CHB", 7, {})},
    {"camera command", "TCAMC 5, 65541 Left 50\r\n", Cmd(24, "TCAMC", 5, {"65541", "Left", "50"})},
    {"only the first line is read", "PASS 1, a\r\nUSER 2, b\r\n", Cmd(11, "PASS", 1, {"a"})},
    {"empty line", "\r\n,", Invalid(2)},
    {"reply", "200 45, Command OK\r\n", Reply(20, 0, 45, "Command OK")},
    {"reply text keeps its spaces", "501 7, Syntax error(invalid arguments)\r\n",
     Reply(40, 2, 7, "Syntax error(invalid arguments)")},
    {"reply text after extra commas", "431 5,, ,  x y\r\n", Reply(16, 10, 5, "x y")},
    {"reply code glued to a comma", "200,45, x\r\n", Invalid(11)},
    {"unknown reply code", "299 45, x\r\n", Invalid(11)},
    {"digits, not a code", "123\r\n", Invalid(5)},
    {"no CR LF", "USER 12, admin", Invalid(-1)},
    {"CR without LF", "USER 12, admin\r", Invalid(-1)},
    {"LF CR is no line end", "USER 12, a\n\r", Invalid(-1)},
    {"empty text", "", Invalid(-1)},
};

template <class T>
class protocolParse : public ::testing::Test {};
// AllTables instantiates the suite once per table, and TableName supplies the readable part of the
// test names.
TYPED_TEST_SUITE(protocolParse, AllTables, TableName);

TYPED_TEST(protocolParse, CommonGrammar) {
  for (const Case& c : kCommonCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseWith<TypeParam>(c.text), c.expect) << "line: " << c.text;
  }
}

// Lines on which the server link's parser and the shorter copies part ways.
struct DialectCase {
  const char* what;
  std::string text;
  // Expected where kShort is false.
  Parsed full;
  // Expected where kShort is true.
  Parsed shortCopy;
};

// The short copies refuse a line when the text holds no comma at all, but a comma after the line's
// CR LF is enough, hence the trailing commas in some rows. They also take a non-numeric sequence
// number as 0 and keep the word as the first parameter: "USER abc, x" gives 0 with "abc," and "x".
// For a reply with a bad number they return the length without CR LF, 19 instead of 21.
const std::vector<DialectCase> kDialectCases = {
    {"line without a comma", "CHB 7\r\n", Cmd(7, "CHB", 7, {}), Invalid(7)},
    {"parameters without a comma", "USER 12 admin\r\n", Cmd(15, "USER", 12, {"admin"}), Invalid(15)},
    {"reply without a comma", "200 45\r\n", Reply(8, 0, 45, ""), Invalid(8)},
    {"a comma on a later line counts", "200 45\r\n200 46, Command OK\r\n", Reply(8, 0, 45, ""),
     Reply(8, 0, 45, "")},
    {"sequence number not numeric", "USER abc, x\r\n", Invalid(13), Cmd(13, "USER", 0, {"abc,", "x"})},
    {"negative sequence number", "USER -5, x\r\n", Invalid(12), Cmd(12, "USER", 0, {"-5,", "x"})},
    {"keyword alone", "USER\r\n,", Invalid(6), Cmd(6, "USER", 0, {})},
    {"reply with a bad sequence number", "200 abc, Command OK\r\n", Invalid(21), Invalid(19)},
    {"reply code alone", "200\r\n,", Invalid(5), Invalid(3)},
    {"digits alone, no code", "123\r\n,", Invalid(5), Invalid(5)},
    {"600 is known to the server link only", "600 9, Command OK\r\n", Reply(19, 11, 9, "Command OK"),
     Invalid(19)},
};

TYPED_TEST(protocolParse, DialectDifferences) {
  for (const DialectCase& c : kDialectCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseWith<TypeParam>(c.text), TypeParam::kShort ? c.shortCopy : c.full) << "line: " << c.text;
  }
}

TYPED_TEST(protocolParse, ParametersStopAtTheSlotCount) {
  // One below, at and above the slot count, where an off-by-one would show.
  for (int count : {TypeParam::kSlots - 1, TypeParam::kSlots, TypeParam::kSlots + 1, 70}) {
    std::string line = "PASS 9,";
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      line += " p" + std::to_string(i);
      // Parameters beyond the last slot are dropped, and those before it must stay intact.
      if (i < TypeParam::kSlots) expected.push_back("p" + std::to_string(i));
    }
    line += "\r\n";
    // The return value is still the full line length, so a caller can step over the dropped
    // parameters too.
    EXPECT_EQ(ParseWith<TypeParam>(line), Cmd(int(line.size()), "PASS", 9, expected))
        << count << " parameters";
  }
}

TYPED_TEST(protocolParse, LongFieldsAreCutTo63Characters) {
  const std::string cut(63, 'x');
  for (size_t length : {63, 64, 70}) {
    const std::string field(length, 'x');
    // The "y" after the long field shows that the cut-off rest is skipped and does not turn up as
    // a parameter of its own.
    const std::string cmd = "PASS 1, " + field + " y\r\n";
    EXPECT_EQ(ParseWith<TypeParam>(cmd), Cmd(int(cmd.size()), "PASS", 1, {cut, "y"})) << length;

    const std::string reply = "200 1, " + field + "\r\n";
    EXPECT_EQ(ParseWith<TypeParam>(reply), Reply(int(reply.size()), 0, 1, cut)) << length;
  }
}

TYPED_TEST(protocolParse, LengthLimitsTheSearchForTheLineEnd) {
  const std::string text = "PASS 1, a\r\n";
  typename TypeParam::Buf buf;
  // Ten of the eleven bytes are offered, so the CR is visible but the LF is not, and that is no
  // line end.
  EXPECT_EQ(TypeParam::Parse(text.data(), int(text.size()) - 1, &buf), -1);
  EXPECT_EQ(TypeParam::Parse(text.data(), -5, &buf), -1);
  EXPECT_EQ(TypeParam::Parse(nullptr, 10, &buf), -1);
  EXPECT_EQ(TypeParam::Parse(text.data(), int(text.size()), nullptr), -1);
}

TYPED_TEST(protocolParse, EveryKeywordOfTheTableMatchesItsValue) {
  // The last table entry is left out of the loop.
  for (int k = 0; k < TypeParam::kCmdNum - 1; ++k) {
    const std::string kw = TypeParam::Cmds()[k];
    std::string lower = kw;
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char.
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& spelled : {kw, lower}) {
      typename TypeParam::Buf buf;
      const std::string line = spelled + " 3, p\r\n";
      EXPECT_EQ(TypeParam::Parse(line.data(), int(line.size()), &buf), int(line.size()));
      EXPECT_EQ(buf.type, 0);
      // Compares the numeric value, which ParseWith would hide behind the keyword. The order of
      // the keyword strings must therefore match the command values, and a keyword listed twice
      // would fail here.
      EXPECT_EQ(buf.cmd, k) << line;
    }
  }
}

TYPED_TEST(protocolParse, EveryReplyCodeOfTheTableMatchesItsIndex) {
  for (int k = 0; k < TypeParam::kCodeNum; ++k) {
    const std::string line = std::string(TypeParam::Codes()[k]) + " 77, " + TypeParam::Msgs()[k] + "\r\n";
    // Holds only while a message fits the 63 characters that the parser keeps.
    EXPECT_EQ(ParseWith<TypeParam>(line), Reply(int(line.size()), k, 77, TypeParam::Msgs()[k]));
  }
}

// The keywords that only some tables know are INVALID elsewhere.
TEST(protocolParseTables, KeywordsOutsideATableAreInvalid) {
  struct Row {
    std::string line;
    const char* vennet;
    const char* lumora;
    const char* tessik;
  };
  const std::vector<Row> rows = {
      {"SEVERNAME 4, x\r\n", "SEVERNAME", "INVALID", "INVALID"},
      {"querysysinfo 4, x\r\n", "QuerySysInfo", "INVALID", "INVALID"},
      {"TUARTDAT 4, 1 a\r\n", "TUARTDAT", "TUARTDAT", "INVALID"},
      {"TAUDDAT 4, 1 a\r\n", "TAUDDAT", "TAUDDAT", "INVALID"},
      {"TALARM 4, 1\r\n", "TALARM", "TALARM", "INVALID"},
      {"TREBOOT 4, 1\r\n", "TREBOOT", "TREBOOT", "TREBOOT"},
  };
  for (const Row& r : rows) {
    // The result carries the table's own spelling, so "querysysinfo" comes back as "QuerySysInfo".
    EXPECT_EQ(ParseWith<VennetTable>(r.line).cmd, r.vennet) << r.line;
    EXPECT_EQ(ParseWith<LumoraTable>(r.line).cmd, r.lumora) << r.line;
    EXPECT_EQ(ParseWith<TessikTable>(r.line).cmd, r.tessik) << r.line;
  }
}

}  // namespace
