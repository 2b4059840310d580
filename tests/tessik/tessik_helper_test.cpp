/*
 * Checks the text lines that TessikHelper generates and the records it parses out of reply text.
 * The generator tests run a member on a buffer, take the sequence number it returns and build the
 * expected line from that number, so no test depends on where the numbering starts. Refused
 * arguments must give -1 and leave the buffer alone. The parser test is a table of reply texts,
 * output sizes in bytes and the records expected from them.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessik/TessikHelper.h"

namespace {

// The channel sits above the low 16 bits: 1 * 65536 + 5 = 65541. The generated lines carry the
// combined number as it is.
constexpr int kChannel = 65541;  // camera 5, channel 1

// Calls one member with a fresh buffer; returns the sequence number and the
// text written ("" when nothing was).
template <class F>
std::pair<int, std::string> Generate(F call) {
  // The zero fill makes a refused call, which writes nothing, read back as an empty string.
  std::vector<char> out(TESSIK_LINE_SIZE, '\0');
  const int seq = call(out.data());
  return {seq, std::string(out.data())};
}

// Builds the expected line, for example "TCAMC 17, 65541 Up 50" followed by CR LF for keyword
// TCAMC, sequence number 17 and parameters "65541 Up 50".
std::string Line(const char* keyword, int seq, const std::string& params) {
  return std::string(keyword) + " " + std::to_string(seq) + ", " + params + "\r\n";
}

using Movement = int (*)(TessikHelper&, int, int, char*);
using Switch = int (*)(TessikHelper&, int, bool, char*);

// The lambda captures nothing, so it converts to a plain function pointer. Arg must be int for a
// Movement and bool for a Switch, or the conversion does not compile.
#define MEMBER(name, Arg) [](TessikHelper& h, int ch, Arg v, char* out) { return h.name(ch, v, out); }

struct MovementRow {
  Movement member;
  const char* word;
};

const std::vector<MovementRow> kMovements = {
    {MEMBER(GenerateGoUpCommand, int), "Up"},
    {MEMBER(GenerateGoDownCommand, int), "Down"},
    {MEMBER(GenerateGoLeftCommand, int), "Left"},
    {MEMBER(GenerateGoRightCommand, int), "Right"},
    {MEMBER(GenerateZoomWideCommand, int), "ZoomWide"},
    {MEMBER(GenerateZoomTeleCommand, int), "ZoomTele"},
    {MEMBER(GenerateFocusNearCommand, int), "FocusNear"},
    {MEMBER(GenerateFocusFarCommand, int), "FocusFar"},
    {MEMBER(GenerateIrisOpenCommand, int), "IrisOpen"},
    {MEMBER(GenerateIrisCloseCommand, int), "IrisClose"},
};

TEST(tessikHelper, MovementLinesAndSpeedRange) {
  TessikHelper h;
  for (const MovementRow& m : kMovements) {
    SCOPED_TRACE(m.word);
    // Both ends of the accepted range, 0 and 100, and a value between them.
    for (int speed : {0, 50, 100}) {
      auto [seq, line] = Generate([&](char* out) { return m.member(h, kChannel, speed, out); });
      ASSERT_GE(seq, 0);
      ASSERT_LE(seq, 65535);
      EXPECT_EQ(line, Line("TCAMC", seq, "65541 " + std::string(m.word) + " " + std::to_string(speed)));
    }
    for (int speed : {-1, 101}) {
      char out[TESSIK_LINE_SIZE];
      // The marker replaces the zero fill of Generate here, because a terminator written by a
      // refused call would not show in a zeroed buffer.
      std::memset(out, '#', sizeof out);
      EXPECT_EQ(m.member(h, kChannel, speed, out), -1) << speed;
      EXPECT_EQ(out[0], '#') << "buffer touched for speed " << speed;
    }
  }
}

TEST(tessikHelper, SwitchLines) {
  const std::vector<std::pair<Switch, const char*>> switches = {
      {MEMBER(GenerateAutoScanCommand, bool), "AutoScan"},
      {MEMBER(GenerateCruiseCommand, bool), "Cruise"},
      {MEMBER(GenerateInfraredCommand, bool), "Infrared"},
      {MEMBER(GenerateRainStripCommand, bool), "RainStrip"},
  };
  TessikHelper h;
  for (const auto& [member, word] : switches) {
    for (bool on : {true, false}) {
      auto [seq, line] = Generate([&](char* out) { return member(h, kChannel, on, out); });
      EXPECT_EQ(line, Line("TCAMC", seq, "65541 " + std::string(word) + (on ? " 1" : " 0")));
    }
  }
}

TEST(tessikHelper, PresetWarningOutputAndReboot) {
  TessikHelper h;
  // Runs one past each end of the valid range 1 to 8, so 0 and 9 must be refused.
  for (int preset = 0; preset <= 9; ++preset) {
    auto [seq, line] = Generate([&](char* out) { return h.GeneratePresetCommand(kChannel, preset, out); });
    if (preset >= 1 && preset <= 8) {
      EXPECT_EQ(line, Line("TCAMC", seq, "65541 Preset " + std::to_string(preset)));
    } else {
      EXPECT_EQ(seq, -1) << "preset " << preset;
      EXPECT_EQ(line, "");
    }
  }
  // Outputs 1 to 4 are valid, and 0 and 5 must be refused for both switch states. Channel 7 shows
  // that a number without a high part is written just as plainly.
  for (int output = 0; output <= 5; ++output) {
    for (bool on : {true, false}) {
      auto [seq, line] =
          Generate([&](char* out) { return h.GenerateWarningOutputCommand(7, output, on, out); });
      if (output >= 1 && output <= 4) {
        EXPECT_EQ(line, Line("TIOC", seq, "7 " + std::to_string(output) + (on ? " 1" : " 0")));
      } else {
        EXPECT_EQ(seq, -1) << "output " << output;
        EXPECT_EQ(line, "");
      }
    }
  }
  auto [seq, line] = Generate([&](char* out) { return h.GenerateRebootCommand(kChannel, out); });
  EXPECT_EQ(line, Line("TREBOOT", seq, "65541"));
}

TEST(tessikHelper, VideoParamOrderAndRanges) {
  TessikHelper h;
  struct Row {
    int a;
    int b;
    bool ok;
  };
  // The accepted ranges are 3 to 15 for a and 0 to 7 for b. The refused rows each break one limit
  // while the other value stays valid, so a failure points to a single check.
  const std::vector<Row> rows = {{3, 0, true},   {15, 7, true},  {9, 4, true}, {2, 4, false},
                                 {16, 4, false}, {9, -1, false}, {9, 8, false}};
  for (const Row& r : rows) {
    auto [seq, line] = Generate(
        [&](char* out) { return h.GenerateSetVideoParamCommand(kChannel, VIDEO_SIZE_D1, r.a, r.b, out); });
    if (r.ok) {
      // size, then b, then a, then the constant 1
      EXPECT_EQ(line, Line("TSETTVIDPARAM", seq,
                           "65541 3 " + std::to_string(r.b) + " " + std::to_string(r.a) + " 1"));
    } else {
      EXPECT_EQ(seq, -1) << "a " << r.a << " b " << r.b;
      EXPECT_EQ(line, "");
    }
  }
  // Sizes outside the named ones still travel as their number.
  auto [seq, line] =
      Generate([&](char* out) { return h.GenerateSetVideoParamCommand(kChannel, VideoSize(12), 3, 0, out); });
  EXPECT_EQ(line, Line("TSETTVIDPARAM", seq, "65541 12 0 3 1"));
}

TEST(tessikHelper, EachLineTakesTheNextSequenceNumber) {
  TessikHelper h;
  char out[TESSIK_LINE_SIZE];
  // The first number is taken as found. The others are compared modulo 65536, since 65535 is
  // followed by 0.
  const int first = h.GenerateRebootCommand(1, out);
  EXPECT_EQ(h.GenerateGoUpCommand(1, 10, out), (first + 1) % 65536);
  EXPECT_EQ(h.GenerateGoUpCommand(1, 101, out), -1);  // refused calls take no number
  EXPECT_EQ(h.GeneratePresetCommand(1, 2, out), (first + 2) % 65536);
}

// size is the room in bytes, not in records; the cases count eight bytes to a record. Each
// expected record is the sequence number followed by the return code.
struct ParseCase {
  const char* what;
  std::string text;
  int size;
  std::vector<_Return> expect;
};

TEST(tessikHelper, ParseReturnString) {
  const std::string ok17 = "200 17, Command OK\r\n";
  // The size also limits how many pieces of text are tried, at size / 8. With 16 bytes there are
  // two attempts: a good reply and a command line use both, so reply 18 behind them is not read.
  // With 24 bytes the third attempt reaches it. The reply codes map to return codes as 200 to 0,
  // 530 to 5 and 431 to 10.
  const std::vector<ParseCase> cases = {
      {"one reply", ok17, 8, {{17, 0}}},
      {"no room for a record", ok17, 7, {}},
      {"zero size", ok17, 0, {}},
      {"no CR LF", "200 17, Command OK", 8, {}},
      {"several replies",
       "530 4, Permission denied\r\n431 5, Authentication failed\r\n" + ok17,
       24,
       {{4, 5}, {5, 10}, {17, 0}}},
      {"room limits the records", "530 4, Permission denied\r\n" + ok17, 8, {{4, 5}}},
      {"a command line uses up an attempt",
       ok17 + "TCAMC 3, 1 Up 5\r\n" + "200 18, Command OK\r\n",
       16,
       {{17, 0}}},
      {"with room, the reply after the command is read",
       ok17 + "TCAMC 3, 1 Up 5\r\n" + "200 18, Command OK\r\n",
       24,
       {{17, 0}, {18, 0}}},
      {"600 is not a reply code here", "600 3, Command OK\r\n" + ok17, 16, {{17, 0}}},
      {"a partial last line is left", ok17 + "200 18, Comm", 24, {{17, 0}}},
      {"text without any comma", "200 17\r\n", 8, {}},
      // The bad reply is reported without its CR LF, so the CR LF takes one more attempt.
      {"reply with a bad sequence number", "200 x, Command OK\r\n" + ok17, 16, {}},
      {"bad sequence number, then room enough", "200 x, Command OK\r\n" + ok17, 24, {{17, 0}}},
  };

  TessikHelper h;
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Prefilled with -7, a value no case expects, so that a record written beyond the returned
    // count can be noticed.
    std::vector<_Return> out(8, _Return{-7, -7});
    // The parser is told only c.size, so a new case must not claim more room than these eight
    // records have.
    ASSERT_LE(c.size, int(out.size() * sizeof(_Return)));
    const int n = h.ParseReturnString(c.text.c_str(), out.data(), c.size);
    // This has to stop the test on a mismatch, because the loop below indexes c.expect up to n.
    ASSERT_EQ(n, int(c.expect.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[size_t(i)].seqNum, c.expect[size_t(i)].seqNum) << "record " << i;
      EXPECT_EQ(out[size_t(i)].retCode, c.expect[size_t(i)].retCode) << "record " << i;
    }
    for (size_t i = size_t(n); i < out.size(); ++i)
      EXPECT_EQ(out[i].seqNum, -7) << "record " << i << " written";
  }
  _Return r{};
  // A null text or a null output gives a count of 0, even when the other argument is usable.
  EXPECT_EQ(h.ParseReturnString(nullptr, &r, 8), 0);
  EXPECT_EQ(h.ParseReturnString(ok17.c_str(), nullptr, 8), 0);
}

}  // namespace
