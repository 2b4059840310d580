/*
 * Helpers for temporary directories, whole-file reads and writes, the tail of a text, the choice
 * of a program path and polled waiting. They share no state.
 */
#include "testsupport/files.h"

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp fills in the X's in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || size == 0)  // files of /proc report no size; read them as a stream
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Picture files run to hundreds of megabytes: one read, not a character at a time.
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // Keeps only what was really read, in case the file shrank after its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// Walks back one newline per line wanted: two lines of "a\nb\nc\n" stop at the newline after "a"
// and give "b\nc\n". A text with fewer lines is returned whole.
std::string LastLines(const std::string& text, size_t lines) {
  size_t from = text.size();
  if (from > 0 && text[from - 1] == '\n') --from;  // a final newline ends the last line
  for (size_t n = 0; n < lines; ++n) {
    if (from == 0) return text;
    const size_t eol = text.rfind('\n', from - 1);
    if (eol == std::string::npos) return text;
    from = eol;
  }
  return text.substr(from + 1);
}

// A variable that is set but empty counts as unset.
std::string ProgramFrom(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr && *named != '\0' ? named : built;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, so a condition met during the final sleep still counts and a zero timeout
  // tests once.
  return done();
}

}  // namespace testsupport
