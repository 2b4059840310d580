// The compressed directory's text: line and field rules, tags and stop rules.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "DirectoryText.h"

using vndir::DirectoryEntries;
using vndir::ParseDirectoryText;

namespace {

// Shape of a parse: groups, their cameras and channels by id, e.g. "g1(c5(n0 n1) c6())".
std::string Shape(const DirectoryEntries& groups) {
  // Keeps only ids and nesting, so a case can be compared as one string. Separators go before
  // every item but the first, and an empty parse gives "".
  std::string s;
  for (const auto& g : groups) {
    if (!s.empty()) s += ' ';
    s += "g" + std::to_string(g.id) + "(";
    for (size_t i = 0; i < g.cameras.size(); ++i) {
      const auto& c = g.cameras[i];
      if (i) s += ' ';
      s += "c" + std::to_string(c.id) + "(";
      for (size_t j = 0; j < c.channels.size(); ++j) {
        if (j) s += ' ';
        s += "n" + std::to_string(c.channels[j].id);
      }
      s += ")";
    }
    s += ")";
  }
  return s;
}

// Passes the length explicitly, so a NUL inside the text reaches the parser instead of ending it.
DirectoryEntries Parse(const std::string& text) {
  return ParseDirectoryText(text.data(), text.size());
}

// Each field, the last one included, is closed by a vertical tab (\v), the "tab" of the comments
// and case names here, and LF closes the line. A group line holds tag, id, name and desc.
const std::string G1 = "g\v1\vLobby\vGround floor\v\n";
// Camera fields run id, ip, extInfo, name, desc, state. No group id is given: the camera belongs
// to the group line before it.
const std::string C5 = "c\v5\v10.0.0.5\v7\vDoor\vFront door\v0\v\n";
const std::string C6 = "c\v6\v10.0.0.6\v0\vHall\v\v1\v\n";
const std::string N0 = "n\v0\vMain\v\n";

TEST(DirectoryTextTest, GroupTwoCamerasAndAChannelWithEveryField) {
  const DirectoryEntries d = Parse(G1 + C5 + C6 + N0);
  // Asserted first because the indexing below is valid only if one group with two cameras, the
  // second with a channel, came out.
  ASSERT_EQ(Shape(d), "g1(c5() c6(n0))");
  const auto& g = d[0];
  EXPECT_EQ(g.name, "Lobby");
  EXPECT_EQ(g.desc, "Ground floor");
  const auto& c5 = g.cameras[0];
  EXPECT_EQ(c5.ip, "10.0.0.5");
  EXPECT_EQ(c5.extInfo, 7);
  EXPECT_EQ(c5.name, "Door");
  EXPECT_EQ(c5.desc, "Front door");
  EXPECT_EQ(c5.state, 0);
  const auto& c6 = g.cameras[1];
  EXPECT_EQ(c6.desc, "");  // an empty field still has its tab
  EXPECT_EQ(c6.state, 1);
  EXPECT_EQ(c6.channels[0].name, "Main");
}

// text is a std::string so that a case can hold NULs and be joined from the sample lines.
struct ShapeCase {
  const char* what;
  std::string text;
  const char* shape;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class DirectoryTextShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(DirectoryTextShapes, ParsesTo) {
  EXPECT_EQ(Shape(Parse(GetParam().text)), GetParam().shape) << GetParam().what;
}

// Where a line should stop the parse, a valid line usually follows it as a probe. With G1, an
// empty line and C5, a parser that merely skipped the bad line would give g1(c5()) instead of
// g1(). What was read before the stop is kept. Tests are named by index because gtest allows only
// letters, digits and underscores in the name suffix.
INSTANTIATE_TEST_SUITE_P(
    Rules, DirectoryTextShapes,
    testing::Values(
        ShapeCase{"empty text", "", ""},
        ShapeCase{"final line without LF is ignored", G1 + "c\v5\vip\v0\vn\vd\v0\v", "g1()"},
        ShapeCase{"a lone unterminated line gives nothing", "g\v1\vLobby\vGround floor\v", ""},
        ShapeCase{"missing tab after the last field ends the parse",
                  G1 + "c\v5\vip\v0\vn\vd\v0\n" + "g\v2\va\vb\v\n", "g1()"},
        ShapeCase{"missing tab in the middle of a line ends the parse", G1 + "g\v2\vname\n" + C5, "g1()"},
        ShapeCase{"an empty line ends the parse", G1 + "\n" + C5, "g1()"},
        ShapeCase{"camera before any group is dropped", C5 + G1 + C6, "g1(c6())"},
        ShapeCase{"channel before any camera is dropped", G1 + N0 + C5 + N0, "g1(c5(n0))"},
        ShapeCase{"channel goes to the last camera of the last group only", G1 + C5 + "g\v2\va\vb\v\n" + N0,
                  "g1(c5()) g2()"},
        ShapeCase{"cameras follow the latest group", G1 + C5 + "g\v2\va\vb\v\n" + C6, "g1(c5()) g2(c6())"},
        ShapeCase{"unknown tags and empty tags are skipped", G1 + "x\vwhatever\v\n" + "\v\n" + C5,
                  "g1(c5())"},
        ShapeCase{"only the tag's first character counts",
                  "group\v3\va\vb\v\n" + std::string("cam\v4\vip\v0\vn\vd\v0\v\n"), "g3(c4())"},
        ShapeCase{"extra fields are ignored", "g\v1\va\vb\vextra\v\n" + C5, "g1(c5())"},
        ShapeCase{"CR LF line ends keep the CR outside the fields", "g\v1\va\vb\v\r\n" + C5, "g1(c5())"},
        ShapeCase{"a NUL inside a field is ordinary data", G1 + C5 + std::string("n\v9\va\0b\v\n", 9) + N0,
                  "g1(c5(n9 n0))"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return "case" + std::to_string(info.index); });

TEST(DirectoryTextTest, DecimalFields) {
  // Digits count up to the first other character, so "12ab" gives 12, and a leading space, unlike
  // with strtol, gives 0. Values out of range clamp to the nearest int32_t limit. The lower limit
  // is written as -2147483647 - 1 because 2147483648, which a plain literal would negate, does not
  // fit in 32 bits.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+8", 8},
      {"", 0},
      {"abc", 0},
      {"12ab", 12},
      {" 5", 0},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vndir::ParseDecimalField(c.text, std::strlen(c.text)), c.value) << c.text;
  }
}

TEST(DirectoryTextTest, FieldsKeepTheirFullLength) {
  // 300 characters is far beyond the 50-byte name of a fixed record, so a cut made this early
  // would show.
  const std::string longName(300, 'x');
  const DirectoryEntries d = Parse("g\v1\v" + longName + "\vd\v\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, longName);  // cutting to record widths happens when records are made
}

}  // namespace
