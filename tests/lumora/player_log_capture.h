// Captures the engine log lines written while it lives: threshold 0, files in a private
// temporary folder, previous settings restored afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/PlayerLog.h"

class PlayerLogCapture {
 public:
  PlayerLogCapture()
      : dir_("/tmp/lumora_log_" + std::to_string(getpid())),
        oldThreshold_(PlayerLog().Threshold()),
        oldDir_(PlayerLog().Directory()) {
    PlayerLog().SetDirectory(dir_);
    PlayerLog().SetThreshold(0);
    SetPlayerLogObserver([this](int level, const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.emplace_back(level, line);
    });
  }
  ~PlayerLogCapture() {
    SetPlayerLogObserver({});
    PlayerLog().SetThreshold(oldThreshold_);
    if (!oldDir_.empty()) PlayerLog().SetDirectory(oldDir_);
    const std::string cmd = "rm -rf " + dir_;
    (void)!std::system(cmd.c_str());
  }

  std::vector<std::pair<int, std::string>> Lines() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  // Lines equal to text, at any level.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.second == text;
    return n;
  }
  // Lines that start with prefix.
  int CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.second.rfind(prefix, 0) == 0;
    return n;
  }
  // Level of the first line equal to text, -1 when none.
  int LevelOf(const std::string& text) const {
    for (const auto& l : Lines())
      if (l.second == text) return l.first;
    return -1;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    lines_.clear();
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  int oldThreshold_;
  std::string oldDir_;
  mutable std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};
