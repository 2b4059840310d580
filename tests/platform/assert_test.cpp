/*
 * Checks the text a failed assertion produces and where it goes: to an installed handler, or, with
 * none, into the output of the dying process. Capture copies each message into g_last, which the
 * fixture empties before every test so that an empty string proves nothing fired.
 */
#include "platform/assert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_last;
void Capture(const char* message) {
  g_last = message;
}

class AssertHandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last.clear();
    plat::SetAssertHandler(Capture);
  }
  void TearDown() override { plat::SetAssertHandler(nullptr); }
};

TEST_F(AssertHandOff, NamesTheSourceUnitByItsLastTwoComponents) {
  plat::AssertFailed("/home/build/src/CommonUtilitiesLib/OSMutex.cpp", 42);
  EXPECT_EQ(g_last, "_Assert: CommonUtilitiesLib/OSMutex, 42");
  plat::AssertFailedV("CommonUtilitiesLib/Socket.cpp", 7, 1002);
  EXPECT_EQ(g_last, "_AssertV: CommonUtilitiesLib/Socket, 7 (1002)");
  plat::AssertFailed("Task.cpp", 3);
  EXPECT_EQ(g_last, "_Assert: Task, 3");
}

TEST_F(AssertHandOff, MacroFiresOnlyOnAFalseCondition) {
  QOR_ASSERT(1 + 1 == 2);
  EXPECT_TRUE(g_last.empty());
  QOR_ASSERTV(false, 11);
  // rfind from position 0 matches only at the start, so the test does not depend on the macro's
  // own line number.
  EXPECT_EQ(g_last.rfind("_AssertV: platform/assert_test, ", 0), 0u) << g_last;
  EXPECT_NE(g_last.find("(11)"), std::string::npos);
}

TEST_F(AssertHandOff, MessageIsCutTo255Characters) {
  // Over 400 characters, so the 255 below can only come from the cut.
  std::string longPath = "dir/" + std::string(400, 'x') + ".cpp";
  plat::AssertFailed(longPath.c_str(), 1);
  EXPECT_EQ(g_last.size(), 255u);
}

TEST(AssertWithoutHandler, AbortsWithTheMessage) {
  plat::SetAssertHandler(nullptr);
  EXPECT_DEATH(plat::AssertFailed("CommonUtilitiesLib/OSHeap.cpp", 12),
               "_Assert: CommonUtilitiesLib/OSHeap, 12");
}

}  // namespace
