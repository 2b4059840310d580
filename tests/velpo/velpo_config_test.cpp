/*
 * Checks how ReadDDrawConfig turns the text of a configuration file into the debug and overlay
 * numbers. Each case writes its text to a file, reads it back and compares both fields, where 0
 * stands for a key that is absent or not accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "DDrawConfig.h"
#include "testsupport/files.h"

namespace {

TEST(DDrawConfigFile, KeysAndValues) {
  testsupport::TempDir dir("velpocfg");
  const struct {
    const char* text;
    int debug;
    int overlay;
  } cases[] = {
      {"debug=1\noverlay=1\n", 1, 1},
      {"DEBUG=2\r\nOverlay=0\r\n", 2, 0},
      {"oVeRlAy=5", 0, 5},
      {"debug\noverlay\n", 0, 0},            // no "=": ignored
      {"colour=1\ndebug=3\n", 3, 0},         // unknown keys ignored
      {"debug=0x10\n", 0, 0},                // decimal only
      {"debug=7=8\n", 7, 0},                 // split at the first "="
      {" debug=1\ndebug =1\n", 0, 0},        // the key as it stands
      {"debug=1\ndebug=0\n", 0, 0},          // the last line wins
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    // The same path is used for each case, so a case must replace the text of the one before.
    const std::string path = dir.File("ddraw.cfg");
    ASSERT_TRUE(testsupport::WriteFile(path, c.text));
    const velpo::DDrawConfig config = velpo::ReadDDrawConfig(path.c_str());
    EXPECT_EQ(config.debug, c.debug) << c.text;
    EXPECT_EQ(config.overlay, c.overlay) << c.text;
  }
  // A file that does not exist gives the same zeros as an empty one.
  const velpo::DDrawConfig missing = velpo::ReadDDrawConfig(dir.File("none.cfg").c_str());
  EXPECT_EQ(missing.debug, 0);
  EXPECT_EQ(missing.overlay, 0);
}

}  // namespace
