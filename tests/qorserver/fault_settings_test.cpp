// Fault settings read from a channel's JSON object and from run-time "key=value" text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../../qorserver/src/faults/FaultSettings.h"

namespace {

using nlohmann::json;
using qorsim::FaultSettings;

// Compares all eleven settings, the percentages with exact floating-point equality, because the
// read-back test needs every bit to survive. A new field left out here would make the "changed the
// settings" checks blind to it.
bool SameSettings(const FaultSettings& a, const FaultSettings& b) {
  return a.lossPercent == b.lossPercent && a.burstLength == b.burstLength &&
         a.burstPercent == b.burstPercent && a.frameLossPercent == b.frameLossPercent &&
         a.pieceLossPercent == b.pieceLossPercent &&
         a.reorderPercent == b.reorderPercent && a.reorderWindowMs == b.reorderWindowMs &&
         a.duplicatePercent == b.duplicatePercent && a.delayMs == b.delayMs && a.jitterMs == b.jitterMs &&
         a.seed == b.seed;
}

TEST(FaultSettingsJson, ReadsEveryField) {
  // Several values sit on their upper limit (100, 5000, 10000 and 4294967295), so this also shows
  // that the limits are inclusive and that the seed takes the full unsigned 32-bit range.
  json j = json::parse(R"({"lossPercent": 2.5, "burstLength": 8, "burstPercent": 0.5, "frameLossPercent": 100,
      "reorderPercent": 10, "reorderWindowMs": 5000, "duplicatePercent": 3, "delayMs": 10000,
      "jitterMs": 40, "seed": 4294967295})");
  FaultSettings s;
  std::string error;
  ASSERT_TRUE(qorsim::ParseFaultSettings(j, "c.faults", &s, &error)) << error;
  EXPECT_EQ(s.lossPercent, 2.5);
  EXPECT_EQ(s.burstLength, 8);
  EXPECT_EQ(s.burstPercent, 0.5);
  EXPECT_EQ(s.frameLossPercent, 100);
  EXPECT_EQ(s.reorderPercent, 10);
  EXPECT_EQ(s.reorderWindowMs, 5000);
  EXPECT_EQ(s.duplicatePercent, 3);
  EXPECT_EQ(s.delayMs, 10000);
  EXPECT_EQ(s.jitterMs, 40);
  EXPECT_EQ(s.seed, 4294967295u);
}

TEST(FaultSettingsJson, MissingKeysKeepTheirValuesAndWholeFloatsCountAsIntegers) {
  FaultSettings s;
  // A value that differs from the default 0, so a parser that reset the struct first would be
  // caught.
  s.delayMs = 7;
  std::string error;
  // nlohmann stores 4.0 as a floating-point number, so the integer check has to go by the value
  // and not by the JSON type. 2.5 is refused in the next test.
  ASSERT_TRUE(qorsim::ParseFaultSettings(json::parse(R"({"burstLength": 4.0})"), "f", &s, &error)) << error;
  EXPECT_EQ(s.burstLength, 4);
  EXPECT_EQ(s.delayMs, 7);
  // An empty object is valid and changes nothing: burstLength keeps the 4 from the call before,
  // since parsing lays keys over the struct it is given.
  ASSERT_TRUE(qorsim::ParseFaultSettings(json::object(), "f", &s, &error));
  EXPECT_EQ(s.burstLength, 4);
}

TEST(FaultSettingsJson, RefusesBadObjectsWithTheFieldNamed) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message is the caller's path, a dot and the field, or the path alone when the value is not
  // an object. The case with delayMs 5 and an unknown key matters most: its first key is good, yet
  // it must not be applied.
  const Case cases[] = {
      {R"({"lossPercent": 100.5})", "cams[0].faults.lossPercent: must be 0..100"},
      {R"({"lossPercent": -0.5})", "cams[0].faults.lossPercent: must be 0..100"},
      {R"({"lossPercent": "5"})", "cams[0].faults.lossPercent: must be 0..100"},
      {R"({"duplicatePercent": true})", "cams[0].faults.duplicatePercent: must be 0..100"},
      {R"({"frameLossPercent": null})", "cams[0].faults.frameLossPercent: must be 0..100"},
      {R"({"burstLength": 1001})", "cams[0].faults.burstLength: must be an integer 0..1000"},
      {R"({"burstLength": 2.5})", "cams[0].faults.burstLength: must be an integer 0..1000"},
      {R"({"reorderWindowMs": 5001})", "cams[0].faults.reorderWindowMs: must be an integer 0..5000"},
      {R"({"delayMs": 10001})", "cams[0].faults.delayMs: must be an integer 0..10000"},
      {R"({"jitterMs": -1})", "cams[0].faults.jitterMs: must be an integer 0..5000"},
      {R"({"seed": 4294967296})", "cams[0].faults.seed: must be an integer 0..4294967295"},
      {R"({"seed": -1})", "cams[0].faults.seed: must be an integer 0..4294967295"},
      {R"({"delayMs": 5, "lossPct": 5})", "cams[0].faults.lossPct: unknown setting"},
      {R"([1, 2])", "cams[0].faults: must be an object"},
      {R"(5)", "cams[0].faults: must be an object"},
  };
  for (const Case& c : cases) {
    FaultSettings s;
    // With jitterMs at 3, both a partly written struct and one reset to defaults differ from the
    // expected settings below.
    s.jitterMs = 3;
    std::string error;
    EXPECT_FALSE(qorsim::ParseFaultSettings(json::parse(c.text), "cams[0].faults", &s, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    FaultSettings expected;
    expected.jitterMs = 3;
    EXPECT_TRUE(SameSettings(s, expected)) << c.text << " changed the settings";
  }
}

TEST(FaultSettingsJson, ValidatesSettingsBuiltInCode) {
  std::string error;
  FaultSettings s;
  // Limits are accepted here as well: 100 percent, 10000 ms and seed 0, although the default seed
  // is 1.
  s.lossPercent = 100;
  s.delayMs = 10000;
  s.seed = 0;
  EXPECT_TRUE(qorsim::ValidateFaultSettings(s, "c.faults", &error)) << error;
  struct Case {
    // Lambdas without captures convert to plain function pointers, so each case can carry the one
    // change that makes good settings bad.
    void (*spoil)(FaultSettings*);
    const char* message;
  };
  const Case cases[] = {
      {[](FaultSettings* f) { f->burstPercent = 100.01; }, "c.faults.burstPercent: must be 0..100"},
      {[](FaultSettings* f) { f->reorderPercent = -1; }, "c.faults.reorderPercent: must be 0..100"},
      {[](FaultSettings* f) { f->burstLength = -3; }, "c.faults.burstLength: must be an integer 0..1000"},
      {[](FaultSettings* f) { f->delayMs = 10001; }, "c.faults.delayMs: must be an integer 0..10000"},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each case leave a single bad field, so the message can only be about that
    // one. The error string is reused between cases, and the exact comparison fails if a call
    // appends to it instead of replacing it.
    FaultSettings bad;
    c.spoil(&bad);
    EXPECT_FALSE(qorsim::ValidateFaultSettings(bad, "c.faults", &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(FaultSettingsText, AppliesAssignmentsInOrder) {
  FaultSettings s;
  s.delayMs = 9;
  std::string error;
  // Fields that the text does not name keep their values, so the delay of 9 is still there
  // afterwards.
  ASSERT_TRUE(qorsim::ApplyFaultAssignments("lossPercent=5 reorderWindowMs=50", &s, &error)) << error;
  EXPECT_EQ(s.lossPercent, 5);
  EXPECT_EQ(s.reorderWindowMs, 50);
  EXPECT_EQ(s.delayMs, 9);

  // Spaces, tabs, carriage returns and newlines all separate assignments, also at both ends of the
  // text.
  ASSERT_TRUE(qorsim::ApplyFaultAssignments(" \tframeLossPercent=12.5\r\n seed=42 ", &s, &error)) << error;
  EXPECT_EQ(s.frameLossPercent, 12.5);
  EXPECT_EQ(s.seed, 42u);

  // Returns to the defaults in full, so the seed goes from 42 back to 1 and not to 0.
  ASSERT_TRUE(qorsim::ApplyFaultAssignments("off", &s, &error)) << error;
  EXPECT_TRUE(SameSettings(s, FaultSettings{}));

  s.lossPercent = 30;
  // A reset word may be followed by assignments in the same text. They apply left to right: the
  // loss of 30 is cleared first, then the delay of 20 is set.
  ASSERT_TRUE(qorsim::ApplyFaultAssignments("clear delayMs=20", &s, &error)) << error;
  FaultSettings expected;
  expected.delayMs = 20;
  EXPECT_TRUE(SameSettings(s, expected));

  // A repeated key is no error; the last value stays.
  ASSERT_TRUE(qorsim::ApplyFaultAssignments("delayMs=1 delayMs=2", &s, &error)) << error;
  EXPECT_EQ(s.delayMs, 2);
}

TEST(FaultSettingsText, RefusesBadTextAndChangesNothing) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages have no path here, so a missing key leaves ": unknown setting". NaN needs its own
  // case because it compares false with both limits, so a test of the form "below 0 or above 100"
  // would let it through.
  const Case cases[] = {
      {"lossPercent=101", "lossPercent: must be 0..100"},
      {"lossPercent=", "lossPercent: must be 0..100"},
      {"lossPercent=5x", "lossPercent: must be 0..100"},
      {"lossPercent=nan", "lossPercent: must be 0..100"},
      {"lossPercent=-1", "lossPercent: must be 0..100"},
      {"burstLength=3.5", "burstLength: must be an integer 0..1000"},
      {"seed=4294967296", "seed: must be an integer 0..4294967295"},
      {"jitterMs=5001", "jitterMs: must be an integer 0..5000"},
      {"delayMs", "delayMs: expected key=value, off or clear"},
      {"foo=1", "foo: unknown setting"},
      {"=1", ": unknown setting"},
      {"lossPercent=5 foo=1", "foo: unknown setting"},
      {"off lossPercent=200", "lossPercent: must be 0..100"},
      {"", "expected key=value, off or clear"},
      {"  \t ", "expected key=value, off or clear"},
  };
  for (const Case& c : cases) {
    FaultSettings s;
    // The case "off lossPercent=200" would turn this 6 into 0 if the reset took effect before the
    // rest of the text was checked.
    s.burstLength = 6;
    std::string error;
    EXPECT_FALSE(qorsim::ApplyFaultAssignments(c.text, &s, &error)) << '"' << c.text << '"';
    EXPECT_EQ(error, c.message) << '"' << c.text << '"';
    FaultSettings expected;
    expected.burstLength = 6;
    EXPECT_TRUE(SameSettings(s, expected)) << '"' << c.text << "\" changed the settings";
  }
}

TEST(FaultSettingsText, DescriptionListsEverySettingAndReadsBack) {
  // Pins the order of the fields and that zeros are printed too. Code that compares or stores this
  // text depends on both.
  EXPECT_EQ(qorsim::DescribeFaultSettings(FaultSettings{}),
            "lossPercent=0 burstLength=0 burstPercent=0 frameLossPercent=0 pieceLossPercent=0 reorderPercent=0 "
            "reorderWindowMs=0 duplicatePercent=0 delayMs=0 jitterMs=0 seed=1");

  FaultSettings s;
  // Neither 0.1 nor one third has an exact binary form, and the final comparison is exact. The
  // text must therefore carry enough digits for each double to read back as the same value.
  s.lossPercent = 0.1;
  s.burstLength = 1000;
  s.burstPercent = 99.99;
  s.frameLossPercent = 12.5;
  s.reorderPercent = 100;
  s.reorderWindowMs = 5000;
  s.duplicatePercent = 1.0 / 3;
  s.delayMs = 10000;
  s.jitterMs = 17;
  s.seed = 4294967295u;
  std::string text = qorsim::DescribeFaultSettings(s);
  // The space at the end of the search text makes sure the number stops after 12.5, with no
  // trailing zeros or rounding digits.
  EXPECT_NE(text.find("frameLossPercent=12.5 "), std::string::npos) << text;
  EXPECT_NE(text.find("seed=4294967295"), std::string::npos) << text;
  // Reading back starts from defaults, so a changed setting that the description left out would
  // show up as a difference.
  FaultSettings back;
  std::string error;
  ASSERT_TRUE(qorsim::ApplyFaultAssignments(text, &back, &error)) << error;
  EXPECT_TRUE(SameSettings(back, s)) << text;
}

}  // namespace
