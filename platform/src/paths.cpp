/*
 * Finds where the running program and its loaded modules lie, and maps Windows-style paths onto
 * directories below a drive root taken from the environment. Module lookups fall back to the
 * executable's path, and the directory helpers cut the last component off those results. Mapping a
 * path creates nothing on disk; that takes a call to MakeDirectories.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace plat {

namespace {
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  // An empty path lands here too, so when ExecutablePath fails, ExecutableDir returns ".".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return std::string(buf);
}

std::string ExecutableDir() {
  return DirName(ExecutablePath());
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ExecutablePath();
  std::string path = info.dli_fname;
  // The main program may be reported by its argv[0] name.
  if (path.empty() || path.find('/') == std::string::npos) return ExecutablePath();
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return std::string(resolved);
  return path;
}

std::string ModuleDirOf(const void* address) {
  return DirName(ModulePathOf(address));
}

std::string ToSlashes(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // Leading slashes are dropped so that a rooted name still lands below dir: "a" and "\b\c" give
  // "a/b/c".
  std::string tail = ToSlashes(name);
  while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  if (dir.empty()) return tail;
  if (dir.back() == '/') return dir + tail;
  return dir + "/" + tail;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool MarkerExists(const void* moduleAddress, const std::string& name) {
  return FileExists(JoinPath(ModuleDirOf(moduleAddress), name));
}

std::string DriveRoot() {
  // A variable that is set but empty counts as unset.
  if (const char* root = std::getenv("QOR_DRIVE_ROOT"); root && *root) return root;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/qor/drives";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/qor/drives";
}

std::string MapDrivePath(const std::string& windowsPath) {
  bool hasDrive = windowsPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(windowsPath[0])) &&
                  windowsPath[1] == ':';
  if (!hasDrive) return ToSlashes(windowsPath);
  std::string drive(1, static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))));
  // Only the drive letter is lowered: with root "/r", "C:\Games\A.txt" becomes "/r/c/Games/A.txt".
  return JoinPath(JoinPath(DriveRoot(), drive), windowsPath.substr(2));
}

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 steps over a leading slash: "/a/b" tries "/a", then "/a/b".
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back for a plain file, so the final path must prove to be a directory.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
