// The main window over a real gateway and serial bridge, logged in to the simulator: identifier
// states from the directory and from camera notices, the list edited through the window, Start and
// Stop with ffprobe reading the served stream, a refused Start, the tick locked while serving, and
// the notification-area menu.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include "lumora/CameraMngr.h"
#include "main_window_fixture.h"
#include "orbelle/bridge/SerialFrame.h"
#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/PtzPanel.h"

namespace {

using uitest::MainWindowFixture;

// Follows a user through the main window: simulated clicks go in, and the table, the prompter's
// messages, the settings file, the served stream and the bridge's UDP output are what gets
// checked. Notices and serial data start in the simulator and arrive while the event loop runs, so
// those checks wait with QTest::qWaitFor and a time limit. Most tests that need a running stream
// choose a row first and then assert Serving() before going on, because the later steps mean
// nothing without it.
class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, StatesComeFromTheDirectoryAndFollowCameraNotices) {
  // The texts 21 and 0021 have the same value, so both rows take the state of the same camera; 99
  // is not known to the server.
  MakeWindow({"21", "99", "3", "0021"});
  EXPECT_EQ((QStringList{"在线", "不在线", "在线", "在线"}), StateTexts());
  EXPECT_EQ(QColor(0, 205, 0), Table()->item(0, 0)->foreground().color());
  EXPECT_EQ(QColor(188, 188, 188), Table()->item(1, 1)->background().color());
  EXPECT_TRUE(window_->LogText()->toPlainText().startsWith(QStringLiteral("TEST")));
  EXPECT_TRUE(window_->LogText()->toPlainText().contains(QStringLiteral("Get a Frame Done")));
  EXPECT_TRUE(window_->LogText()->isHidden());

  // The first entry whose value matches takes the notice ("0021" stays as it was).
  sim_->RaiseTermRefresh(uitest::kCameraA, 1);
  // Waiting this way keeps the event loop running, which a plain sleep would not, so the notice
  // can reach the table. In these notices 1 takes the camera offline and 0 brings it back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return StateTexts()[0] == QStringLiteral("不在线"); }, 5000));
  EXPECT_EQ(QStringLiteral("在线"), StateTexts()[3]);
  sim_->RaiseTermRefresh(uitest::kCameraA, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return StateTexts()[0] == QStringLiteral("在线"); }, 5000));
}

TEST_F(MainWindowTest, TheListIsEditedThroughTheWindow) {
  MakeWindow({"21"});
  struct Case {
    const char* text;
    const char* message;  // empty: added
  };
  // The order matters: the last case really adds 99, and the checks after the loop count on two
  // rows.
  const Case cases[] = {{"", "请输入ID号！"}, {"2x", "请输入正确的ID号!"}, {"21", "此ID号已存在列表中!"}, {"99", ""}};
  for (const Case& c : cases) {
    prompter_.informed.clear();
    window_->EntryField()->setText(QString::fromUtf8(c.text));
    QTest::mouseClick(AddButton(), Qt::LeftButton);
    // An empty message stands for a successful add, for which the prompter must have recorded
    // nothing.
    EXPECT_EQ(c.message[0] ? QStringList{QString::fromUtf8(c.message)} : QStringList(), prompter_.informed) << c.text;
  }
  EXPECT_EQ((QStringList{"在线", "不在线"}), StateTexts());
  EXPECT_TRUE(window_->EntryField()->text().isEmpty());

  prompter_.informed.clear();
  QTest::mouseClick(window_->DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(QStringList{QStringLiteral("请选择一行，再进行删除")}, prompter_.informed);
  ClickRowText(0);
  // One refusal is queued for the first confirmation. The second click finds the queue used up and
  // is taken as a yes, so the row goes then.
  prompter_.answers = {false};
  QTest::mouseClick(window_->DeleteButton(), Qt::LeftButton);
  EXPECT_EQ(2, Table()->rowCount());
  QTest::mouseClick(window_->DeleteButton(), Qt::LeftButton);
  ASSERT_EQ(1, Table()->rowCount());
  EXPECT_EQ(QStringLiteral("99"), Table()->item(0, 0)->text());
  // The remaining entry has moved up to index 0 in the file as well as in the table.
  EXPECT_EQ(QStringLiteral("99"), StoredEntry(0));
  EXPECT_EQ(QStringLiteral("确认要删除选中的ID号吗？"), prompter_.asked.back());

  QTest::mouseClick(window_->DeleteAllButton(), Qt::LeftButton);
  EXPECT_EQ(0, Table()->rowCount());
  EXPECT_EQ(QStringLiteral("确定要删除全部ID号吗？"), prompter_.asked.back());
  EXPECT_EQ(QStringLiteral("0"), StoredValue("listInfo/listNum"));
}

TEST_F(MainWindowTest, StartServesTheTickedIdentifierAndLocksTheTick) {
  MakeWindow({"21", "22"});
  // No row has been chosen yet, so Start just asks for one.
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  EXPECT_EQ(QStringList{QStringLiteral("请选择ID号.")}, prompter_.informed);

  ClickRowText(0);
  // A click on the row's text is enough to tick it.
  EXPECT_EQ((std::vector<bool>{true, false}), Ticks());
  ClickRowTick(1);  // a tick elsewhere moves the choice while idle
  EXPECT_EQ((std::vector<bool>{false, true}), Ticks());
  ClickRowTick(0);
  EXPECT_EQ((std::vector<bool>{true, false}), Ticks());

  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  ASSERT_TRUE(window_->Serving()) << prompter_.informed.join(QStringLiteral(" | ")).toStdString();
  EXPECT_FALSE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->DeleteButton()->isEnabled());
  EXPECT_FALSE(window_->DeleteAllButton()->isEnabled());
  EXPECT_TRUE(window_->StopButton()->isEnabled());
  EXPECT_FALSE(window_->PtzBox()->isHidden());
  EXPECT_FALSE(window_->PtzTypeBox()->isHidden());

  // The gateway was configured with port 0, so the port it actually got has to be asked for.
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(gateway_->RtspPort()) + "/21";
  // ffprobe connects as an outside client and prints the codec name with a line end. The timeout
  // command ends it after 30 seconds, so a stream that sends nothing cannot hang the test.
  EXPECT_EQ("h264\n", gwtest::Run("timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name "
                                  "-of csv=p=0 " + url));

  // Tries the three ways to change the choice: ticking another row, clicking another row's text
  // and unticking the served row.
  ClickRowTick(1);
  ClickRowText(1);
  ClickRowTick(0);
  EXPECT_EQ((std::vector<bool>{true, false}), Ticks()) << "the served row keeps the tick";
  // The highlighted row also returns to the served one.
  EXPECT_EQ(0, Table()->currentRow());

  EXPECT_TRUE(uitest::SaveScreenshot(window_.get(), QStringLiteral("main-window")));

  QTest::mouseClick(window_->StopButton(), Qt::LeftButton);
  EXPECT_FALSE(window_->Serving());
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
  EXPECT_TRUE(window_->PtzBox()->isHidden());
  // After Stop the lock is gone, and the same kind of click moves the tick again.
  ClickRowText(1);
  EXPECT_EQ((std::vector<bool>{false, true}), Ticks());
}

// The camera's serial frames reach the bridge only while serving; past 1000 bytes the hidden log
// gets the running total.
TEST_F(MainWindowTest, SerialDataOfTheServedCameraIsCountedAndBridged) {
  MakeWindow({"21"});
  // Makes a 40-byte payload whose first byte is n * 7, so neighbouring frames differ and a lost or
  // swapped one is noticed. The frame adds four bytes, which gives 44.
  auto frameOf = [](int n) {
    std::string payload(40, '\0');
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(n * 7 + k);
    const auto frame = orbelle::BuildSerialFrame(0, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    return std::pair{payload, std::string(frame.begin(), frame.end())};
  };
  // The result is checked to be positive so that the silence below cannot come from a frame that
  // was not sent.
  ASSERT_GT(sim_->RaiseUartData(uitest::kCameraA, frameOf(99).second), 0);
  EXPECT_TRUE(bridgeOut_.Collect(300).empty()) << "nothing is served yet";

  ClickRowText(0);
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  ASSERT_TRUE(window_->Serving());
  std::vector<std::string> sent;
  for (int n = 0; n < 30; ++n) {
    auto [payload, frame] = frameOf(n);
    sent.push_back(payload);
    ASSERT_GT(sim_->RaiseUartData(uitest::kCameraA, frame), 0);
  }
  std::vector<std::string> received;
  // Ends when all payloads are in or when five seconds pass without one. Receiving again after the
  // last payload would just wait out the limit.
  for (std::string d = bridgeOut_.Recv(5000); !d.empty(); d = received.size() < sent.size() ? bridgeOut_.Recv(5000) : "") {
    received.push_back(d);
  }
  // Compares whole payloads in order: the bridge passes on the 40 bytes without the frame around
  // them.
  EXPECT_EQ(sent, received);
  // 23 frames of 44 bytes pass 1000.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->LogText()->toPlainText().contains(QStringLiteral("total_len=1012 len=44")); }, 5000))
      << window_->LogText()->toPlainText().toStdString();
  // After 22 frames the total is 968, still under 1000, and the 23rd makes it 1012. The expected
  // value stays 1012 and not 1320, although thirty frames were sent.
  EXPECT_EQ(1012, window_->SerialBytesTotal());
}

TEST_F(MainWindowTest, ARefusedStartSaysWhyAndDoesNotServe) {
  MakeWindow({"99", "3"});
  ClickRowText(0);
  // Row 0 is offline, so the window turns it down by itself with a single message.
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  EXPECT_EQ(QStringList{QStringLiteral("设备不在线，请稍后再试.")}, prompter_.informed);

  prompter_.informed.clear();
  ClickRowText(1);
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  // Asserted, not just expected, because the next lines index both messages. Entry 3 is online, so
  // this Start gets as far as the server, and its refusal produces two messages.
  ASSERT_EQ(2, prompter_.informed.size()) << prompter_.informed.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(QStringLiteral("Connect fail.\nthe server refused its stream"), prompter_.informed[0]);
  EXPECT_EQ(QStringLiteral("Connect fail 2."), prompter_.informed[1]);
  EXPECT_FALSE(window_->Serving());
  EXPECT_TRUE(window_->StartButton()->isEnabled());
  EXPECT_FALSE(window_->StopButton()->isEnabled());
  EXPECT_TRUE(window_->StatusText().contains(QStringLiteral("refused"))) << window_->StatusText().toStdString();
  EXPECT_FALSE(window_->StatusText().contains(QStringLiteral("serving")));
}

TEST_F(MainWindowTest, TheTrayMenuSwitchesThePanelAndQuits) {
  MakeWindow({"21"});
  // Fetches the entries anew on each call, since their text and enabled state change with what the
  // window is doing.
  auto entry = [&](int id) {
    for (const auto& e : window_->TrayEntries())
      if (e.id == id) return e;
    ADD_FAILURE() << "no entry " << id;
    return orbelle::MainWindow::TrayEntry{};
  };
  std::vector<std::pair<int, QString>> entries;
  for (const auto& e : window_->TrayEntries()) entries.emplace_back(e.id, e.text);
  EXPECT_EQ((std::vector<std::pair<int, QString>>{
                {11, "打开主界面"}, {12, "显示云台控制面板"}, {13, "退出"}}),
            entries);
  EXPECT_FALSE(entry(12).enabled) << "greyed while nothing is served";

  ClickRowText(0);
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  ASSERT_TRUE(window_->Serving());
  EXPECT_TRUE(entry(12).enabled);
  // The type box is still at index 0, which names no type, so the entry complains and does not
  // open the panel.
  entry(12).run();
  EXPECT_EQ(QStringList{QStringLiteral("请先选择云台类型")}, prompter_.informed);
  EXPECT_FALSE(window_->Panel()->isVisible());

  window_->PtzTypeBox()->setCurrentIndex(1);
  entry(12).run();
  EXPECT_TRUE(window_->Panel()->isVisible());
  EXPECT_TRUE(window_->PtzBox()->isChecked());
  // The type cannot be changed while the panel is open, and closing the panel releases the box
  // again.
  EXPECT_FALSE(window_->PtzTypeBox()->isEnabled());
  EXPECT_EQ(QStringLiteral("关闭云台控制面板"), entry(12).text);
  entry(12).run();
  EXPECT_FALSE(window_->Panel()->isVisible());
  EXPECT_FALSE(window_->PtzBox()->isChecked());
  EXPECT_TRUE(window_->PtzTypeBox()->isEnabled());

  // The queued answer refuses the first exit, so quit_ is not called; the second exit is confirmed
  // and raises the count to 1.
  prompter_.answers = {false};
  entry(13).run();
  EXPECT_EQ(0, quits_);
  entry(13).run();
  EXPECT_EQ(1, quits_);
  EXPECT_EQ(QStringLiteral("确认要退出程序吗？"), prompter_.asked.back());
}

TEST_F(MainWindowTest, WithoutANotificationAreaHidingMinimisesAndSaysSoOnce) {
  // The rest of the test depends on this, so it stops here on a platform that does have a
  // notification area.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has none";
  MakeWindow({});
  window_->show();
  window_->HideToTray();
  // A second way to hide the window, by closing it, must not bring up the message again.
  window_->close();
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_EQ(1, prompter_.informed.size());
  EXPECT_TRUE(prompter_.informed.front().contains(QStringLiteral("notification area")));
}

TEST_F(MainWindowTest, ThePtzBoxNeedsAType) {
  MakeWindow({"21"});
  ClickRowText(0);
  QTest::mouseClick(window_->StartButton(), Qt::LeftButton);
  ASSERT_TRUE(window_->Serving());
  // click() ticks the box first; the window then finds no type, reports it and takes the tick
  // back.
  window_->PtzBox()->click();
  EXPECT_FALSE(window_->PtzBox()->isChecked());
  EXPECT_EQ(QStringList{QStringLiteral("请选择云台类型")}, prompter_.informed);
  window_->PtzTypeBox()->setCurrentIndex(2);
  window_->PtzBox()->click();
  EXPECT_TRUE(window_->Panel()->isVisible());
  EXPECT_FALSE(window_->PtzTypeBox()->isEnabled());
  QTest::mouseClick(window_->StopButton(), Qt::LeftButton);
  // Stop hides the panel but leaves the box ticked, unlike closing the panel from the tray menu,
  // which unticks it.
  EXPECT_FALSE(window_->Panel()->isVisible());
  EXPECT_TRUE(window_->PtzBox()->isChecked()) << "the tick stays for the next start";
}

}  // namespace
