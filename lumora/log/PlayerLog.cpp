/*
 * Filters and formats the engine's log lines, writes them to one daily log and then hands them to
 * an optional observer. The log, the observer and its lock are each made on first use and stay for
 * the life of the process.
 */
#include "log/PlayerLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex& ObserverLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::function<void(int, const std::string&)>& Observer() {
  static auto* observer = new std::function<void(int, const std::string&)>;
  return *observer;
}

}  // namespace

plat::DailyLog& PlayerLog() {
  // Never destroyed: engine threads may still write while the process exits.
  static plat::DailyLog* log = new plat::DailyLog("Player", plat::LogLineFormat::kEngine, 5);
  return *log;
}

bool PlayerLogEnabled(int level) {
  return level >= PlayerLog().Threshold();
}

void SetPlayerLogObserver(std::function<void(int, const std::string&)> observer) {
  std::lock_guard<std::mutex> g(ObserverLock());
  Observer() = std::move(observer);
}

void PlayerLogWrite(int level, const char* format, ...) {
  if (!PlayerLogEnabled(level)) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and leaves args for the real formatting. A
  // three-character text gives 3, and the buffer gets 4 bytes for the terminator.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    va_end(args);
    return;
  }
  std::vector<char> message(static_cast<size_t>(needed) + 1);
  std::vsnprintf(message.data(), message.size(), format, args);
  va_end(args);

  // Formatted once here so the file and the observer see the same text.
  PlayerLog().Write(level, "%s", message.data());

  // The observer is copied under the lock and called without it, so it may log or replace itself
  // without deadlock.
  std::function<void(int, const std::string&)> observer;
  {
    std::lock_guard<std::mutex> g(ObserverLock());
    observer = Observer();
  }
  if (observer) observer(level, std::string(message.data(), static_cast<size_t>(needed)));
}
