// The text of talkback: escaped frame arguments, the request line and the sequence numbers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/TalkbackLine.h"
#include "protocol/LumoraProto.h"

namespace {

// Passes pointer and size rather than a C string, so embedded NUL bytes reach the escaper.
std::string Escape(const std::string& bytes) {
  return talkback::EscapeArgument(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Pairs(const std::string& pair, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += pair;
  return out;
}

// The expected results fit one rule: another byte is taken while at least two of 63 characters are
// left. Plain bytes thus stop at 62 with one left over, 31 pairs also fill 62, and a pair after 61
// plain bytes reaches the full 63.
TEST(TalkbackArgument, EscapesWithinTheAllowance) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  std::string spacesAndCommas;
  for (int i = 0; i < 40; ++i) spacesAndCommas += i % 2 ? ',' : ' ';
  // The explicit length 5 keeps the leading NUL in the input; without it the string would be
  // empty.
  const std::vector<Case> cases = {
      {"separators", "a b,c", "a\\sb\\cc"},
      {"line breaks, NUL, backslash; TAB stays", std::string("\0\r\n\\\t", 5), "\\0\\r\\n\\\\\t"},
      {"a whole AMR frame of plain bytes", std::string(32, 'x'), std::string(32, 'x')},
      {"spaces stop at 31 pairs", std::string(40, ' '), Pairs("\\s", 31)},
      {"spaces and commas stop at 62 characters", spacesAndCommas, Pairs("\\s\\c", 15) + "\\s"},
      {"plain bytes stop at 62", std::string(80, 'y'), std::string(62, 'y')},
      // Two characters were still left after the 61st byte.
      {"a pair after 61 plain bytes still fits", std::string(61, 'z') + "  ", std::string(61, 'z') + "\\s"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.what;
}

TEST(TalkbackArgument, UnescapesToTheFrameItCameFrom) {
  std::string frame;
  // The step of 37 gives 32 different bytes, starting with NUL and reaching values above 127.
  for (int i = 0; i < 32; ++i) frame += static_cast<char>(i * 37);
  const std::string escaped = Escape(frame);
  std::string back(escaped.size(), '\0');
  // An escape pair shrinks to one byte, so a buffer as long as the escaped text suffices; the
  // return value then trims it.
  back.resize(LumoraProto::ProtoUnescape(escaped.data(), static_cast<int>(escaped.size()), back.data(), 1));
  EXPECT_EQ(back, frame);
}

TEST(TalkbackRequest, IsTheCommandSequenceSessionAndFrames) {
  EXPECT_EQ(talkback::RequestLine(812, 65537, {"ab", "c\\sd"}), "TAUDDAT 812, 65537 ab c\\sd\r\n");
  EXPECT_EQ(talkback::RequestLine(0, -1, {}), "TAUDDAT 0, -1\r\n");

  // Nine frames and the session make ten parameters; the sequence number is parsed into its own
  // field and takes no slot.
  std::vector<std::string> nine(9, std::string(62, 'q'));
  const std::string line = talkback::RequestLine(4, 131073, nine);
  LumoraProto::PROTO_BUF parsed{};
  ASSERT_EQ(LumoraProto::ProtoParseLine(line.data(), static_cast<int>(line.size()), &parsed),
            static_cast<int>(line.size()));
  EXPECT_EQ(parsed.cmd, LumoraProto::TAUDDAT);
  EXPECT_EQ(parsed.seqNum, 4);
  ASSERT_EQ(parsed.paraNum, 10);
  EXPECT_STREQ(parsed.paras[0], "131073");
  EXPECT_EQ(std::string(parsed.paras[9]), nine[8]);

  // More arguments than a line has slots, or one longer than a slot, make no line.
  EXPECT_EQ(talkback::RequestLine(1, 1, std::vector<std::string>(LumoraProto::PROTO_PARA_NUM, "a")), "");
  // An argument that is too long gives an empty line; it is not cut to fit.
  EXPECT_EQ(talkback::RequestLine(1, 1, {std::string(64, 'a')}), "");
}

TEST(TalkbackSequence, CountsUpByOneInSixteenBitsAcrossThreads) {
  // The counter may already have been used in this process, so the test accepts any start and
  // compares relative to it.
  const int first = talkback::NextSequence();
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 65535);
  EXPECT_EQ(talkback::NextSequence(), (first + 1) & 0xFFFF);

  constexpr int kThreads = 4, kEach = 5000;
  // The outer vector has its final size before the threads start, and a thread appends to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(talkback::NextSequence());
    });
  for (std::thread& t : threads) t.join();
  std::set<int> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  // 20000 numbers are fewer than 65536, so even a wrap on the way causes no repeats, and a smaller
  // set would mean two threads got the same number.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_LE(*all.rbegin(), 65535);
}

}  // namespace
