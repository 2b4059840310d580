/*
 * Appends formatted messages to a file named after the local date. Each write passes the threshold
 * check, formats its text, works out today's path, applies the size limit and then opens and
 * closes the file, so a new day starts a new file without extra state. One lock per instance
 * covers the settings and the whole write, which keeps lines from different threads whole.
 */
#include "platform/log.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "platform/paths.h"

namespace plat {

const char* LogLevelName(int level) {
  if (level <= 2) return "DEBUG";
  if (level == 3) return "INFO";
  if (level == 4) return "WARNING";
  return "ERROR";
}

DailyLog::DailyLog(std::string prefix, LogLineFormat format, int threshold)
    : prefix_(std::move(prefix)), format_(format), threshold_(threshold) {}

void DailyLog::Initialize() {
  std::lock_guard<std::mutex> g(lock_);
  if (dir_.empty()) dir_ = JoinPath(ExecutableDir(), "Logs");
  MakeDirectories(dir_);
}

void DailyLog::SetDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(lock_);
  dir_ = dir;
  MakeDirectories(dir_);
}

std::string DailyLog::Directory() const {
  std::lock_guard<std::mutex> g(lock_);
  return dir_;
}

void DailyLog::SetThreshold(int level) {
  std::lock_guard<std::mutex> g(lock_);
  threshold_ = level;
}

int DailyLog::Threshold() const {
  std::lock_guard<std::mutex> g(lock_);
  return threshold_;
}

void DailyLog::SetMaxSize(int64_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  maxSize_ = bytes;
}

// Reads dir_ and prefix_ without locking, so callers hold lock_ already; taking the non-recursive
// mutex again here would deadlock. With prefix "VN", 5 March 2024 gives "VN.20240305.log".
std::string DailyLog::PathFor(int year, int month, int day) const {
  char date[40];
  std::snprintf(date, sizeof date, "%4d%02d%02d.log", year, month, day);
  std::string name = prefix_.empty() ? std::string(date) : prefix_ + "." + date;
  std::string dir = dir_.empty() ? JoinPath(ExecutableDir(), "Logs") : dir_;
  return JoinPath(dir, name);
}

std::string DailyLog::TodayPath() const {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::lock_guard<std::mutex> g(lock_);
  return PathFor(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void DailyLog::Write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteV(level, format, args);
  va_end(args);
}

void DailyLog::WriteV(int level, const char* format, va_list args) {
  std::lock_guard<std::mutex> g(lock_);
  if (level < threshold_) return;

  // Measuring consumes a va_list, so the first pass runs on a copy and args stays usable for the
  // second.
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) return;
  std::vector<char> message(static_cast<size_t>(needed) + 1);
  std::vsnprintf(message.data(), message.size(), format, args);

  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::string path = PathFor(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);

  // The counter moves only while a limit is set, and messages under the threshold are not counted.
  // The check deletes the whole file, so between checks it can grow past the limit.
  if (maxSize_ > 0 && ++writes_ % 100 == 0) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > maxSize_) std::remove(path.c_str());
  }

  FILE* file = std::fopen(path.c_str(), "ab");
  // A file that cannot be opened, for instance because its folder is missing, drops the message
  // silently.
  if (!file) return;
  if (format_ == LogLineFormat::kServerLink) {
    // 5 March 2024, 07:08:09 gives "240305070809 " and then the message; the level is not written
    // in this format.
    std::fprintf(file, "%2d%02d%02d%02d%02d%02d %s\r\n", t.tm_year + 1900 - 2000, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec, message.data());
  } else {
    std::fprintf(file, "%4d-%02d-%02d %02d:%02d:%02d: %s: %s\r\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec, LogLevelName(level), message.data());
  }
  std::fclose(file);
}

}  // namespace plat
