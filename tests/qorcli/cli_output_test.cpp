// Output of qorcli: text records, JSON, event data, and the packet file format.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventFormat.h"
#include "Output.h"
#include "PacketFile.h"
#include "protocol/VennetProto.h"

namespace qorcli {
namespace {

// AddText takes a fixed-size character array, whose text ends at the first NUL or at the given
// size, whichever comes first.
TEST(TextRecord, FieldsInOrderSeparatedByTabsOnOneLine) {
  const char name[8] = {'G', 'a', 't', 'e', '\0', 'X', 'X', 'X'};  // stops at the NUL
  const char full[4] = {'A', 'B', 'C', 'D'};                       // no NUL: stops at the size
  Record r;
  r.Add("id", int64_t{7})
      .AddText("name", name, sizeof(name))
      .AddText("ip", full, sizeof(full))
      .Add("on", true);
  r.Add("desc", "tab\there\nnext\\line\r\x01");
  // A real tab or line feed inside a field would look like a separator, so it is written as
  // backslash and letter; other control bytes become \x and two hex digits.
  EXPECT_EQ(FormatTextRecord(r), "7\tGate\tABCD\ttrue\ttab\\there\\nnext\\\\line\\r\\x01");
}

TEST(TextRecord, EscapeIsReversibleForAwkwardBytes) {
  // Every escape starts with a backslash, so a literal backslash must be doubled.
  EXPECT_EQ(EscapeTextField("\\t"), "\\\\t");
  // DEL lies above the printable ASCII range and is escaped like the low control bytes.
  EXPECT_EQ(EscapeTextField("\x7f"), "\\x7f");
  EXPECT_EQ(EscapeTextField("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 passes through
}

TEST(JsonArray, ParsesBackWithTypesAndOrder) {
  std::vector<Record> records(2);
  records[0].Add("id", int64_t{-3}).Add("name", "quote\" back\\ nl\n").Add("ok", false);
  // One more than a signed 32-bit integer can hold, so any narrowing on the way would change it.
  records[1].Add("id", int64_t{2147483648LL}).Add("name", "");
  // ordered_json keeps the members in the order of the text, while plain json sorts them by key
  // and would hide a wrong order.
  const auto parsed = nlohmann::ordered_json::parse(FormatJsonArray(records));
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["id"], -3);
  EXPECT_EQ(parsed[0]["name"], "quote\" back\\ nl\n");
  EXPECT_EQ(parsed[0]["ok"], false);
  EXPECT_EQ(parsed[0].begin().key(), "id");
  EXPECT_EQ(parsed[1]["id"], 2147483648LL);
  // No records must still give a valid document, an empty array.
  EXPECT_EQ(nlohmann::json::parse(FormatJsonArray({})), nlohmann::json::array());
}

TEST(JsonArray, InvalidUtf8FromTheServerDoesNotAbort) {
  std::vector<Record> records(1);
  records[0].Add("name", "\xb4\xf3\xc3\xc5");  // GBK bytes, not UTF-8
  std::string text;
  // The library's dump() throws on invalid UTF-8 by default, so such names need explicit handling.
  ASSERT_NO_THROW(text = FormatJsonArray(records));
  nlohmann::json parsed;
  EXPECT_NO_THROW(parsed = nlohmann::json::parse(text));
  // Only the type is checked; which replacement text appears is left open.
  EXPECT_TRUE(parsed[0]["name"].is_string());
}

TEST(Printer, JsonKeepsRecordsUntilFinishTextPrintsAtOnce) {
  for (bool json : {false, true}) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Printer p(json, f);
    Record r;
    r.Add("id", int64_t{1}).Add("name", "a");
    p.Print(r);
    p.Line("packets=1 bytes=2");
    // ftell also counts bytes still in the stream's buffer, so text output must show up here
    // before Finish, while JSON mode must have written nothing.
    EXPECT_EQ(std::ftell(f) > 0, !json);
    p.Finish();
    // Repositioning is required between writing and reading the same stream.
    std::rewind(f);
    std::string out;
    // An int, so that EOF stays distinct from a 0xff byte.
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    if (json) {
      const auto parsed = nlohmann::json::parse(out);  // the free text line stays out of JSON
      ASSERT_EQ(parsed.size(), 1u);
      EXPECT_EQ(parsed[0]["name"], "a");
    } else {
      EXPECT_EQ(out, "1\ta\npackets=1 bytes=2\n");
    }
  }
}

TEST(OpaqueBytes, HexAndPrintableRuns) {
  const uint8_t rec[] = {'a', 'd', 'm', 'i', 'n', 0, 0, 'x', 0, 0xff, 'o', 'k', 0x10};
  EXPECT_EQ(HexBytes(rec, 3), "61646d");
  // Starts at the zero before 0xff; a byte below 16 keeps its leading zero.
  EXPECT_EQ(HexBytes(rec + 8, 2), "00ff");
  // Runs of two or more printable characters are kept and joined with a bar, so "ok" is the
  // shortest kind that survives.
  EXPECT_EQ(PrintableRuns(rec, sizeof(rec)), "admin|ok");  // single 'x' is noise
}

TEST(EventText, NamesAndData) {
  const int32_t value = 5;
  VennetProto::PROTO_BUF buf{};
  // Two parameters in use, printed with a space between them: "0 plan7".
  buf.paraNum = 2;
  std::strcpy(buf.paras[0], "0");
  std::strcpy(buf.paras[1], "plan7");
  char slot[VennetProto::PROTO_PARA_LEN];
  std::memset(slot, 'u', sizeof(slot));  // a slot without terminator stays within the slot

  struct Case {
    NET_ENG_EVENT event;
    // The event decides how this untyped pointer is read: as an int32_t, a C string, a parameter
    // slot or a PROTO_BUF. A row must therefore pair the event with the matching type.
    const void* data;
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {NET_EVENT_ALARM, &value, "ALARM", "5"},
      {NET_EVENT_MOTION, &value, "MOTION", "5"},
      {NET_EVENT_VIDEOSTART, &value, "VIDEOSTART", "5"},
      {NET_EVENT_CAMJOIN, "0.0.0.0", "CAMJOIN", "0.0.0.0"},
      {NET_EVENT_CAMEXIT, "0.0.0.0", "CAMEXIT", "0.0.0.0"},
      {NET_EVENT_UARTDATA, slot, "UARTDATA", std::string(sizeof(slot), 'u')},
      {NET_EVENT_VIDEOPLANADD, &buf, "VIDEOPLANADD", "0 plan7"},
      {NET_EVENT_STATIONREBOOT, &buf, "STATIONREBOOT", "0 plan7"},
      {NET_EVENT_SERVERLOST, nullptr, "SERVERLOST", ""},
      {NET_EVENT_DISKFULL, nullptr, "DISKFULL", ""},
      {NET_EVENT_ALARM, nullptr, "ALARM", ""},
      {static_cast<NET_ENG_EVENT>(13), &buf, "EVENT_13", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventName(c.event), c.name);
    // Null data gives empty text even for an event that normally carries a number, and an event
    // without a name gives empty text although data is present.
    EXPECT_EQ(EventDataText(c.event, c.data), c.text) << c.name;
  }
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw bytes, whereas istream_iterator would skip those that look like
  // white space. A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PacketFileFormat, LittleEndianLengthThenPacket) {
  const std::string path = ::testing::TempDir() + "qorcli_packets." + std::to_string(getpid()) + ".bin";
  // 258 is 0x0102, so the length is stored as 02 01 00 00 and a swapped byte order would be
  // noticed.
  std::vector<uint8_t> big(258);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const uint8_t small[] = {0xAA};
  {
    PacketFile f;
    std::string err;
    ASSERT_TRUE(f.Open(path, &err)) << err;
    f.Write(big.data(), static_cast<uint32_t>(big.size()));
    f.Write(small, 1);
    // Closing comes before the file is read back, so that buffered bytes have reached it.
    ASSERT_TRUE(f.Close(&err)) << err;
  }
  std::vector<uint8_t> expect = {0x02, 0x01, 0x00, 0x00};
  expect.insert(expect.end(), big.begin(), big.end());
  expect.insert(expect.end(), {0x01, 0x00, 0x00, 0x00, 0xAA});
  EXPECT_EQ(ReadAll(path), expect);
  std::remove(path.c_str());
}

TEST(PacketFileFormat, FailuresAreReported) {
  PacketFile f;
  std::string err;
  EXPECT_FALSE(f.Open(::testing::TempDir() + "no-such-dir/x.bin", &err));
  EXPECT_NE(err.find("no-such-dir"), std::string::npos);
  // A full disk shows up on write or close, never as success.
  PacketFile full;
  // The device exists on Linux; where it cannot be opened, this half of the test is skipped.
  if (full.Open("/dev/full", &err)) {
    std::vector<uint8_t> chunk(1 << 16, 1);
    // 256 KiB in all, and no result is checked here: whichever write fails, Close must still
    // report it.
    for (int i = 0; i < 4; ++i) full.Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
    EXPECT_FALSE(full.Close(&err));
    EXPECT_NE(err.find("/dev/full"), std::string::npos);
  }
}

}  // namespace
}  // namespace qorcli
