/*
 * Checks how command-line words become a ViewerArgs and how numbered screenshot names are built.
 * Parsing cases pass their words, without a program name, through one helper into a fresh
 * ViewerArgs and error string, then read either the filled fields or the refusal text.
 */
#include "ViewerArgs.h"

#include <gtest/gtest.h>

namespace qorview {
namespace {

bool Parse(std::vector<std::string> argv, ViewerArgs* out, std::string* error) {
  return ParseViewerArgs(argv, out, error);
}

TEST(ViewerArgs, GridCamerasAndServer) {
  ViewerArgs a;
  std::string error;
  ASSERT_TRUE(Parse({"--server", "10.0.0.5:9000", "--user", "op", "--grid", "3x3", "--cameras", "1,2,3:1"}, &a, &error))
      << error;
  EXPECT_EQ(a.host, "10.0.0.5");
  EXPECT_EQ(a.port, 9000);
  EXPECT_EQ(a.user, "op");
  EXPECT_EQ(a.side, 3);
  ASSERT_EQ(a.cameras.size(), 3u);
  EXPECT_EQ(a.cameras[2].camera, 3);
  EXPECT_EQ(a.cameras[2].channel, 1);
  // Channel in the high 16 bits, camera in the low: 1 * 0x10000 + 3.
  EXPECT_EQ(a.cameras[2].Word(), 0x10003u);
}

TEST(ViewerArgs, TheGridDefaultsToTheSmallestThatHoldsTheCameras) {
  struct Case {
    const char* cameras;
    // The least side with side * side >= cameras: 5 exceeds 2 * 2, so 3; 10 exceeds 3 * 3, so 4.
    int side;
  } cases[] = {{"1", 1}, {"1,2", 2}, {"1,2,3,4", 2}, {"1,2,3,4,5", 3}, {"1,2,3,4,5,6,7,8,9,10", 4}};
  for (const Case& c : cases) {
    ViewerArgs a;
    std::string error;
    ASSERT_TRUE(Parse({"--cameras", c.cameras}, &a, &error)) << error;
    EXPECT_EQ(a.side, c.side) << c.cameras;
  }
}

TEST(ViewerArgs, BadLinesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--grid", "5x5"},
      {"--grid", "2x3"},
      {"--grid", "2x2", "--cameras", "1,2,3,4,5"},
      {"--cameras", "1,,2"},
      {"--cameras", "0"},
      {"--password", "secret"},
      {"--password=secret"},
      {"--screenshot", "a.png"},
      {"--seconds", "5", "--screenshot-every", "2"},
      {"--seconds", "0"},
      {"--size", "10x10"},
      {"--frobnicate"},
  };
  for (const auto& argv : bad) {
    ViewerArgs a;
    std::string error;
    EXPECT_FALSE(Parse(argv, &a, &error)) << argv[0];
    EXPECT_FALSE(error.empty()) << argv[0];
    // A refused password must not be echoed in the message, which may end up in a log.
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

TEST(ViewerArgs, NumberedScreenshotNames) {
  EXPECT_EQ(NumberedPath("shot.png", 2), "shot-2.png");
  // The dot in a.b belongs to a folder, so the number goes at the very end.
  EXPECT_EQ(NumberedPath("/tmp/a.b/shot", 1), "/tmp/a.b/shot-1");
  EXPECT_EQ(NumberedPath("dir.x/shot.png", 3), "dir.x/shot-3.png");
}

}  // namespace
}  // namespace qorview
