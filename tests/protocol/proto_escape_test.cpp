#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proto_tables.h"

namespace {

template <class T>
std::string Escape(const std::string& in, int maxIn) {
  std::vector<char> out(in.size() * 2 + 1, '#');
  const int n = T::Escape(in.data(), int(in.size()), out.data(), maxIn);
  return std::string(out.data(), size_t(n));
}

template <class T>
std::string Unescape(const std::string& in, int flag = 1) {
  std::vector<char> out(in.size() + 1, '#');
  const int n = T::Unescape(in.data(), int(in.size()), out.data(), flag);
  EXPECT_LE(n, int(in.size()));
  return std::string(out.data(), size_t(n));
}

template <class T>
class protocolEscape : public ::testing::Test {};
TYPED_TEST_SUITE(protocolEscape, AllTables, TableName);

TYPED_TEST(protocolEscape, SpecialBytesBecomePairs) {
  using T = TypeParam;
  struct Row {
    std::string raw;
    std::string escaped;
  };
  const std::vector<Row> rows = {
      {"a b,c", "a\\sb\\cc"},
      {std::string("\0\r\n", 3), "\\0\\r\\n"},
      {"\\", "\\\\"},
      {"\t", "\t"},      // TAB is left alone
      {"\\s", "\\\\s"},  // a literal backslash-s stays two characters
      {"", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Escape<T>(r.raw, 1000), r.escaped);
    EXPECT_EQ(Unescape<T>(r.escaped), r.raw);
  }
}

TYPED_TEST(protocolEscape, AllByteValuesRoundTrip) {
  using T = TypeParam;
  std::string raw;
  for (int b = 0; b < 256; ++b) raw.push_back(char(b));
  const std::string escaped = Escape<T>(raw, int(raw.size()));
  // NUL, CR, LF, space, comma and backslash each take two bytes.
  EXPECT_EQ(escaped.size(), raw.size() + 6);
  for (char c : {'\0', '\r', '\n', ' ', ','}) EXPECT_EQ(escaped.find(c), std::string::npos) << int(c);
  EXPECT_EQ(Unescape<T>(escaped), raw);

  // Every piece of the result survives as exactly one parameter of a line.
  for (size_t at = 0; at < escaped.size(); at += 63) {
    const std::string piece = escaped.substr(at, 63);
    const std::string line = "PASS 1, " + piece + "\r\n";
    EXPECT_EQ(ParseWith<T>(line), Cmd(int(line.size()), "PASS", 1, {piece})) << "piece at " << at;
  }
}

TYPED_TEST(protocolEscape, MaxInLimitsTheInput) {
  using T = TypeParam;
  EXPECT_EQ(Escape<T>("abc def", 3), "abc");
  EXPECT_EQ(Escape<T>("abc def", 4), "abc\\s");
  EXPECT_EQ(Escape<T>("ab", 10), "ab");
  EXPECT_EQ(Escape<T>("ab", 0), "");
}

TYPED_TEST(protocolEscape, UnescapeOddInput) {
  using T = TypeParam;
  EXPECT_EQ(Unescape<T>("a\\tb"), "a\tb");  // \t decodes though Escape never makes it
  EXPECT_EQ(Unescape<T>("a\\qb"), "ab");    // unknown pair: both dropped
  EXPECT_EQ(Unescape<T>("ab\\"), "ab");     // lone trailing backslash dropped
  EXPECT_EQ(Unescape<T>("\\\\\\"), "\\");
  // Flag 0 decodes only the first position.
  EXPECT_EQ(Unescape<T>("\\sab", 0), " ");
  EXPECT_EQ(Unescape<T>("xyz", 0), "x");
  EXPECT_EQ(Unescape<T>("\\qyz", 0), "");
}

}  // namespace
