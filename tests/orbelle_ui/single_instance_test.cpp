// One client per user: a second start of the program hands over to the running one, which comes
// to the front, and ends with code 1 without opening a window of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <thread>

#include "orbelle/ui/SingleInstance.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "ui_test_support.h"

namespace {

using testsupport::ChildProcess;
using testsupport::TempDir;

constexpr const char* kRaisedLine = "a second start brought this window to the front";

testsupport::ChildOptions Orbelle(const TempDir& runtime, const std::string& output) {
  testsupport::ChildOptions options;
  options.argv = {ORBELLE_EXE, "--server", "127.0.0.1:1"};  // the login dialog only waits for the user
  options.env = {{"XDG_RUNTIME_DIR", runtime.Path()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.workDir = ORBELLE_DIR;
  options.outputPath = runtime.File(output + ".out");
  options.errorPath = runtime.File(output + ".err");
  return options;
}

TEST(SingleInstanceTest, ASecondStartRaisesTheFirstAndEnds) {
  TempDir runtime("runtime");
  ChildProcess first;
  std::string error;
  ASSERT_TRUE(first.Start(Orbelle(runtime, "first"), &error)) << error;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return QFileInfo::exists(QString::fromStdString(runtime.File("Single Instance Demo.socket"))); },
      std::chrono::seconds(20)))
      << first.Tail();

  ChildProcess second;
  ASSERT_TRUE(second.Start(Orbelle(runtime, "second"), &error)) << error;
  ASSERT_TRUE(second.WaitForExit(std::chrono::seconds(20))) << second.Tail();
  EXPECT_EQ(1, second.ExitStatus());
  EXPECT_NE(std::string::npos, second.Errors().find("程序已经在运行!")) << second.Tail();

  std::string line;
  EXPECT_TRUE(first.WaitForLine(kRaisedLine, std::chrono::seconds(10), &line, &error)) << error;
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(0, first.Stop()) << first.Tail();

  // Once the first has ended, a new start is the first again and listens itself.
  const QString socket = QString::fromStdString(runtime.File("Single Instance Demo.socket"));
  EXPECT_FALSE(QFileInfo::exists(socket));
  ChildProcess third;
  ASSERT_TRUE(third.Start(Orbelle(runtime, "third"), &error)) << error;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(20)));
  EXPECT_TRUE(third.Running()) << third.Tail();
  EXPECT_EQ(0, third.Stop()) << third.Tail();
}

// In one process: the lock is held by the first object only, and a later start that finds no
// one answering says so.
TEST(SingleInstanceTest, TheLockIsHeldOnceAndAnUnansweredHandOverFails) {
  uitest::App();
  TempDir runtime("runtime");
  const QString folder = QString::fromStdString(runtime.Path());
  {
    orbelle::SingleInstance first(folder);
    int raised = 0;
    first.SetRaiseHandler([&] { ++raised; });
    ASSERT_TRUE(first.Claim());
    orbelle::SingleInstance second(folder);
    EXPECT_FALSE(second.Claim());
    // The first answers on its event loop, which this thread must keep running meanwhile.
    std::atomic<bool> answered{false};
    std::thread asker([&] { answered = orbelle::SingleInstance(folder).AskFirstToRaise(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised == 1; }, 5000));
    QTest::qWait(100);
    asker.join();
    EXPECT_TRUE(answered);
  }
  orbelle::SingleInstance nobody(folder);
  EXPECT_FALSE(nobody.AskFirstToRaise());
  EXPECT_TRUE(nobody.Claim());
}

}  // namespace
