// The program ends from its menu although closing the main window only hides it, and a stop
// signal also ends a login dialog that waits for the user.
#include <gtest/gtest.h>

#include <QTimer>

#include "main_window_fixture.h"
#include "orbelle/ui/LoginDialog.h"
#include "orbelle/ui/ProgramStop.h"

namespace {

// Runs the main event loop until something ends it; a guard ends it after 20 s with code 99.
int RunEventLoop() {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  return QCoreApplication::exec();
}

class ProgramStopTest : public uitest::MainWindowFixture {};

// The main window shows and its close only hides it: a stop signal must still end the loop.
TEST_F(ProgramStopTest, AStopSignalEndsTheEventLoopWhileTheWindowShows) {
  MakeWindow({QString::number(uitest::kCameraA)});
  ASSERT_TRUE(window_->isVisible());
  QTimer::singleShot(0, window_.get(), &orbelle::StopProgram);
  EXPECT_EQ(0, RunEventLoop());
  EXPECT_TRUE(orbelle::StopRequested());
}

TEST_F(ProgramStopTest, TheExitEntryEndsTheEventLoop) {
  quit_ = &orbelle::QuitProgram;
  MakeWindow({QString::number(uitest::kCameraA)});
  QTimer::singleShot(0, window_.get(), [this] {
    for (auto& entry : window_->TrayEntries())
      if (entry.id == 13) entry.run();
  });
  EXPECT_EQ(0, RunEventLoop());
  EXPECT_EQ(QStringList{QStringLiteral("确认要退出程序吗？")}, prompter_.asked);
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(ProgramStopTest, AStopSignalEndsAWaitingLoginDialog) {
  uitest::MemoryKeyring keyring;
  orbelle::LoginFlow withKeyring(&settings_, &keyring, orbelle::ServerLogin{});
  orbelle::LoginDialog dialog(&withKeyring, &prompter_);
  EXPECT_FALSE(orbelle::StopRequested());
  QTimer::singleShot(0, &dialog, &orbelle::StopProgram);
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, &dialog, [&] { dialog.done(99); });
  guard.start(20000);
  EXPECT_EQ(QDialog::Rejected, dialog.exec());
  EXPECT_TRUE(orbelle::StopRequested());
  EXPECT_FALSE(dialog.LoggedIn());
}

}  // namespace
