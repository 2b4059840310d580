// The daily log writer shared by the server link and the playback engine. One instance
// per library; each instance has its own lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace plat {

enum class LogLineFormat {
  kServerLink,  // "%2d%02d%02d%02d%02d%02d %s\r\n", year - 2000
  kEngine,      // "%4d-%02d-%02d %02d:%02d:%02d: LEVEL: message\r\n"
};

// "DEBUG" for 0..2, "INFO" 3, "WARNING" 4, "ERROR" 5 (and above).
const char* LogLevelName(int level);

class DailyLog {
 public:
  // prefix: file-name prefix ("VN", "Player", or "" for none).
  DailyLog(std::string prefix, LogLineFormat format, int threshold);

  // Directory "Logs/" beside the running executable unless SetDirectory was called.
  // Creates it when missing.
  void Initialize();
  void SetDirectory(const std::string& dir);
  std::string Directory() const;

  void SetThreshold(int level);
  int Threshold() const;
  // 0: no limit. Otherwise every 100th write first deletes the file when it is larger.
  void SetMaxSize(int64_t bytes);

  // Today's file path ("<dir>/<prefix>.YYYYMMDD.log").
  std::string TodayPath() const;

  void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void WriteV(int level, const char* format, va_list args);

 private:
  std::string PathFor(int year, int month, int day) const;

  mutable std::mutex lock_;
  std::string prefix_;
  LogLineFormat format_;
  int threshold_;
  int64_t maxSize_ = 0;
  uint32_t writes_ = 0;
  std::string dir_;
};

}  // namespace plat
