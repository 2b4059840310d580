/*
 * Exercises the player log through both of its outputs at once: the dated file on disk and the
 * observer callback. A line must pass the level threshold to reach either.
 */
#include "log/PlayerLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PlayerLogTest, EngineLogWritesPlayerFilesAtThresholdFiveByDefault) {
  EXPECT_EQ(PlayerLog().Threshold(), 5);
  // The process id keeps parallel runs apart; the exact match on the file's text below needs a
  // directory with no earlier lines in it.
  const std::string dir = "/tmp/lumora_player_log_" + std::to_string(getpid());
  PlayerLog().SetDirectory(dir);
  std::vector<std::pair<int, std::string>> seen;
  SetPlayerLogObserver([&](int level, const std::string& line) { seen.emplace_back(level, line); });

  EXPECT_FALSE(PlayerLogEnabled(4));
  EXPECT_TRUE(PlayerLogEnabled(5));
  PlayerLogWrite(3, "duplicate packet = %d", 7);  // below the threshold
  PlayerLogWrite(5, "Channel %d, Bindwidth = %f", 2, 1.5);

  const std::string path = PlayerLog().TodayPath();
  EXPECT_TRUE(std::regex_match(path, std::regex(dir + R"(/Player\.\d{8}\.log)"))) << path;
  // The pattern must match the whole text, so it also proves that the level 3 line was not
  // written.
  const std::string text = ReadAll(path);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: ERROR: Channel 2, Bindwidth = 1\.500000\r\n)")))
      << text;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 5);
  EXPECT_EQ(seen[0].second, "Channel 2, Bindwidth = 1.500000");

  // The observer holds a reference to the local vector, so it has to be cleared before the test
  // returns.
  SetPlayerLogObserver({});
  PlayerLogWrite(5, "after");
  EXPECT_EQ(seen.size(), 1u);
  const std::string cmd = "rm -rf " + dir;
  (void)!std::system(cmd.c_str());
}

}  // namespace
