// Temporary folders, whole-file reads and bounded waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qortest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }  // empty when it could not be made
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

// The last lines of text (all of it when it has fewer).
std::string LastLines(const std::string& text, size_t lines);

// The program that the environment variable names, else built (a benchmark run against other
// builds sets $QOR_SERVER, $ORBELLE, ...).
std::string ProgramFrom(const char* variable, const char* built);

// Polls done every few milliseconds until it holds or timeout passes; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace testsupport
