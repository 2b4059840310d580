/*
 * Runs the daily log against real files and reads them back to check names, line formats, level
 * threshold, size limit and default folder. Most tests point the log at dir_, which SetUp only
 * names: the log itself has to create it when a line passes the threshold. TodayStamp builds the
 * expected date from local time, independently of the log.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/paths.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs running at the same time, and tests within one,
    // out of each other's files.
    dir_ = "/tmp/qor_log_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    (void)!system(cmd.c_str());
  }
  std::string dir_;
};

std::string TodayStamp() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%4d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

TEST_F(DailyLogTest, ServerLinkLineFormatAndFileName) {
  plat::DailyLog log("VN", plat::LogLineFormat::kServerLink, 5);
  log.SetDirectory(dir_);
  EXPECT_EQ(log.TodayPath(), dir_ + "/VN." + TodayStamp() + ".log");
  // Level 5 equals the threshold and is written; the level 4 line after it must be dropped. The
  // pattern covers the whole file, so a second line would make the match fail.
  log.Write(5, "skt=%d snd_buf_size=%d rcv=%d", 7, 3145728, 5242880);
  log.Write(4, "below the threshold");
  std::string text = ReadAll(log.TodayPath());
  std::regex line(R"(^\d{12} skt=7 snd_buf_size=3145728 rcv=5242880\r\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // The line stamp starts with a two-digit year: a file dated 20250314 holds lines that begin with
  // 250314, followed by six more digits.
  EXPECT_EQ(text.substr(0, 6), TodayStamp().substr(2));  // year - 2000, month, day
}

TEST_F(DailyLogTest, EngineLineCarriesTheLevelName) {
  plat::DailyLog log("Player", plat::LogLineFormat::kEngine, 0);
  log.SetDirectory(dir_);
  const struct {
    int level;
    const char* name;
  } levels[] = {{0, "DEBUG"}, {2, "DEBUG"}, {3, "INFO"}, {4, "WARNING"}, {5, "ERROR"}};
  for (const auto& l : levels) log.Write(l.level, "m%d", l.level);
  std::string text = ReadAll(dir_ + "/Player." + TodayStamp() + ".log");
  std::istringstream lines(text);
  std::string lineText;
  int n = 0;
  // getline removes the \n but leaves the \r, so the pattern has to end with it.
  std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: ([A-Z]+): m(\d)\r$)");
  while (std::getline(lines, lineText)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lineText, m, shape)) << lineText;
    EXPECT_EQ(m[1].str(), levels[n].name);
    EXPECT_EQ(std::stoi(m[2].str()), levels[n].level);
    ++n;
  }
  // Without this count a file with too few lines, or none, would pass the loop unnoticed.
  EXPECT_EQ(n, 5);
}

TEST_F(DailyLogTest, EmptyPrefixNamesTheFileByDateAlone) {
  plat::DailyLog log("", plat::LogLineFormat::kEngine, 5);
  log.SetDirectory(dir_);
  EXPECT_EQ(log.TodayPath(), dir_ + "/" + TodayStamp() + ".log");
}

TEST_F(DailyLogTest, ThresholdFiltersLowerLevels) {
  plat::DailyLog log("T", plat::LogLineFormat::kServerLink, 3);
  log.SetDirectory(dir_);
  log.Write(2, "no");
  EXPECT_FALSE(plat::FileExists(log.TodayPath()));
  log.Write(3, "yes");
  EXPECT_TRUE(plat::FileExists(log.TodayPath()));
  // A new threshold also applies to a log already in use: level 5 is now below 6 and leaves the
  // file as it was.
  log.SetThreshold(6);
  log.Write(5, "no again");
  EXPECT_EQ(ReadAll(log.TodayPath()).find("no again"), std::string::npos);
}

TEST_F(DailyLogTest, OverSizedFileIsDeletedOnEveryHundredthWrite) {
  plat::DailyLog log("S", plat::LogLineFormat::kServerLink, 0);
  log.SetDirectory(dir_);
  log.SetMaxSize(1000);
  // Each line takes 46 bytes (12 digits, a space, 31 characters of text, \r\n), so 99 of them make
  // 4554, well over the limit of 1000.
  for (int i = 1; i <= 99; ++i) log.Write(1, "line %03d with some padding text", i);
  size_t before = ReadAll(log.TodayPath()).size();
  EXPECT_GT(before, 1000u);  // only every 100th write measures
  log.Write(1, "line 100 arrives in a fresh file");
  std::string after = ReadAll(log.TodayPath());
  EXPECT_EQ(after.find("line 099"), std::string::npos);
  EXPECT_NE(after.find("line 100 arrives"), std::string::npos);
}

TEST_F(DailyLogTest, LongMessagesAreWrittenWhole) {
  plat::DailyLog log("L", plat::LogLineFormat::kServerLink, 0);
  log.SetDirectory(dir_);
  // Long enough to show up a formatter that cuts its output at a fixed buffer size.
  std::string big(10000, 'z');
  log.Write(5, "%s", big.c_str());
  EXPECT_NE(ReadAll(log.TodayPath()).find(big), std::string::npos);
}

TEST_F(DailyLogTest, InitializeCreatesLogsBesideTheExecutable) {
  plat::DailyLog log("I", plat::LogLineFormat::kServerLink, 5);
  // No SetDirectory here: Initialize chooses the folder itself and creates it before anything is
  // written.
  log.Initialize();
  EXPECT_EQ(log.Directory(), plat::ExecutableDir() + "/Logs");
  EXPECT_TRUE(plat::FileExists(plat::ExecutableDir() + "/Logs"));
}

}  // namespace
