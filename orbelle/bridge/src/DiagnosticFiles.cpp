/*
 * Builds the default diagnostic paths and appends raw bytes or text to such files. Every write
 * ends in AppendToFile, which keeps no handle between calls and reports no errors; rotation and
 * time stamps are steps done before it.
 */
#include "DiagnosticFiles.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "orbelle/bridge/SerialFrame.h"
#include "platform/paths.h"

namespace orbelle {

namespace {

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The drive folder stands for drive D:, which the files expect to exist.
std::string MappedWithFolder(const char* windowsPath) {
  std::string path = plat::MapDrivePath(windowsPath);
  const std::string folder = ParentFolder(path);
  // A path without a slash has no parent folder, so nothing is created for it.
  if (!folder.empty()) plat::MakeDirectories(folder);
  return path;
}

}  // namespace

SerialDiagnostics SerialDiagnostics::Defaults() {
  SerialDiagnostics d;
  d.rawInputPath = MappedWithFolder("d:\\parse2.bin");
  d.checksumLogPath = MappedWithFolder("d:\\parse1.txt");
  return d;
}

namespace diag {

void AppendToFile(const std::string& path, const void* data, size_t length) {
  if (path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  // With length 0 the data pointer is not touched, though opening has already created the file.
  if (length > 0) std::fwrite(data, 1, length, f);
  std::fclose(f);
}

void AppendRotating(const std::string& path, const void* data, size_t length, size_t maxBytes) {
  if (path.empty()) return;
  struct stat file {};
  // With a limit of 100 and 90 bytes in the file, 10 more still fit but 20 cause the rename. An
  // empty file is not renamed, so a chunk larger than the limit goes whole into it.
  if (maxBytes > 0 && stat(path.c_str(), &file) == 0 && file.st_size > 0 &&
      static_cast<size_t>(file.st_size) + length > maxBytes) {
    // If the rename fails, the append below continues in the same file.
    std::rename(path.c_str(), (path + ".1").c_str());
  }
  AppendToFile(path, data, length);
}

void AppendHexDump(std::string& out, const uint8_t* data, size_t length) {
  char hex[8];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", data[i]);
    out += hex;
    if ((i + 1) % 16 == 0) out += "\r\n";
  }
}

void AppendTimestamped(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  // Fields are not zero-padded, so five past nine reads 9:5:0.
  std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d-\n", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  AppendToFile(path, std::string(stamp) + text);
}

}  // namespace diag
}  // namespace orbelle
