/*
 * Checks how Windows-style names become paths on this system, and how the program finds its own
 * executable, library and marker files. Drive letters map to folders under a root taken from the
 * environment, which ScopedEnv sets for the length of a scope. The module tests use addresses: a
 * function's leads to the library, a static variable's to this executable.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "testsupport/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

TEST(Paths, DrivePathsLandUnderTheDriveRoot) {
  ScopedEnv root("QOR_DRIVE_ROOT", "/tmp/qor-drives");
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"c:\\lumora_info", "/tmp/qor-drives/c/lumora_info"},
      {"C:\\lumora_debug_1", "/tmp/qor-drives/c/lumora_debug_1"},
      {"d:\\parse2.bin", "/tmp/qor-drives/d/parse2.bin"},
      {"d:\\a\\b\\c.txt", "/tmp/qor-drives/d/a/b/c.txt"},
      {"Data\\cam1\\x.avi", "Data/cam1/x.avi"},
      {"res\\bg.bmp", "res/bg.bmp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::MapDrivePath(c.in), c.out) << c.in;
}

TEST(Paths, DriveRootFallsBackToXdgThenHome) {
  ScopedEnv root("QOR_DRIVE_ROOT", nullptr);
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(plat::DriveRoot(), "/x/data/qor/drives");
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(plat::DriveRoot(), "/home/u/.local/share/qor/drives");
}

// Exactly one slash joins the parts, whether the folder ends with one, the name begins with one,
// or neither does; a trailing separator in the name is kept.
TEST(Paths, JoinPathAcceptsBackslashNames) {
  EXPECT_EQ(plat::JoinPath("/lib", "\\mtimemode"), "/lib/mtimemode");
  EXPECT_EQ(plat::JoinPath("/lib/", "ffmpeg"), "/lib/ffmpeg");
  EXPECT_EQ(plat::JoinPath("/exe", "\\Logs\\"), "/exe/Logs/");
}

TEST(Paths, ExecutableAndModuleOfThisTest) {
  std::string exe = plat::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(plat::FileExists(exe));
  // rfind keeps the slash in the second part, so this also shows that the folder comes without a
  // trailing one: /a/b + /test gives /a/b/test.
  EXPECT_EQ(plat::ExecutableDir() + exe.substr(exe.rfind('/')), exe);
  // The platform layer lives in the server link library, not in this program.
  std::string lib = plat::ModulePathOf(reinterpret_cast<const void*>(&plat::ExecutablePath));
  EXPECT_NE(lib.find("libvennet.so"), std::string::npos) << lib;
  EXPECT_EQ(
      plat::ModuleDirOf(reinterpret_cast<const void*>(&plat::ExecutablePath)) + lib.substr(lib.rfind('/')),
      lib);
  // Static, because a stack address would belong to no loaded module.
  static int local;
  EXPECT_EQ(plat::ModulePathOf(&local), exe);
}

TEST(Paths, MarkerFilesCountByExistenceBesideTheModule) {
  static int anchor;  // lives in this executable, so markers are looked up beside it
  std::string marker = plat::ExecutableDir() + "/qor_test_marker_" + std::to_string(getpid());
  // Passes the bare file name with a backslash in front, so the folder has to come from the
  // anchor's module.
  EXPECT_FALSE(plat::MarkerExists(&anchor, "\\" + marker.substr(marker.rfind('/') + 1)));
  std::ofstream(marker).close();  // empty: only existence counts
  EXPECT_TRUE(plat::MarkerExists(&anchor, "\\" + marker.substr(marker.rfind('/') + 1)));
  std::remove(marker.c_str());
}

TEST(Paths, MakeDirectoriesCreatesEveryLevel) {
  std::string base = "/tmp/qor_paths_test_" + std::to_string(getpid());
  std::string deep = base + "/a/b/c";
  EXPECT_TRUE(plat::MakeDirectories(deep));
  EXPECT_TRUE(plat::MakeDirectories(deep));  // already there is fine
  // FileExists is true for a folder as well as for a file.
  EXPECT_TRUE(plat::FileExists(deep));
  std::string cmd = "rm -rf " + base;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
