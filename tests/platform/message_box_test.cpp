/*
 * Checks who gets a message box: an installed hook, whose return value becomes the answer, or else
 * the caller's fallback, with 1 as the answer. Both record their arguments in g_seen.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_seen;

int Hook(const char* text, const char* caption, unsigned type) {
  g_seen = std::string("hook:") + caption + ":" + text + ":" + std::to_string(type);
  // Differs from the 1 returned without a hook, so the answer must have come from here.
  return 7;
}

void Fallback(const char* text, const char* caption) { g_seen = std::string("fallback:") + caption + ":" + text; }

TEST(MessageBox, HookTakesTheBoxAndItsAnswer) {
  plat::SetMessageBoxHook(Hook);
  g_seen.clear();
  EXPECT_EQ(plat::ShowMessageBox("LoadLibrary(x) failed.", "Info", 64, Fallback), 7);
  EXPECT_EQ(g_seen, "hook:Info:LoadLibrary(x) failed.:64");
  plat::SetMessageBoxHook(nullptr);
}

TEST(MessageBox, WithoutAHookTheLibrarysFallbackGetsTheText) {
  plat::SetMessageBoxHook(nullptr);
  g_seen.clear();
  EXPECT_EQ(plat::ShowMessageBox("text", "Info", 0, Fallback), 1);
  EXPECT_EQ(g_seen, "fallback:Info:text");
  g_seen.clear();
  // Null text and caption must reach the fallback as empty strings.
  EXPECT_EQ(plat::ShowMessageBox(nullptr, nullptr, 0, Fallback), 1);
  EXPECT_EQ(g_seen, "fallback::");
}

}  // namespace
