// A main window over a real gateway and serial bridge, logged in to a simulator shared by the
// suite; its list filled beforehand through the settings file.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "lumora/CameraMngr.h"
#include "orbelle/bridge/SerialBridge.h"
#include "orbelle/gateway/Gateway.h"
#include "orbelle/ui/MainWindow.h"
#include "testsupport/files.h"
#include "ui_test_support.h"

namespace uitest {

// Builds the whole chain under a main window for each test: a server connection, a gateway on it,
// a serial bridge that sends through the gateway, and the window over both. SetUp stops short of
// the window, so that a test can first choose the list entries and the exit action and then call
// MakeWindow. The helpers click the table and read it back, or read the settings file. The
// simulator lasts for the whole suite, while everything else is new for each test.
class MainWindowFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    App();
    std::string error;
    sim_ = StartSimulator(&error);
    ASSERT_NE(nullptr, sim_) << error;
  }
  static void TearDownTestSuite() { sim_.reset(); }

  void SetUp() override {
    EnterProgramFolder();
    CLumora::Initialize(nullptr);
    ASSERT_EQ(0, CCameraMngr::getInstance()->ConnectServer("127.0.0.1", sim_->ControlPort(), kUser, kPassword,
                                                           &server_, 2));
    orbelle::GatewayConfig config;  // ports 0: free ones
    config.qorIp = "127.0.0.1";
    config.qorPort = sim_->ControlPort();
    config.qorUser = kUser;
    config.qorPassword = kPassword;
    gateway_ = std::make_unique<orbelle::RtspGateway>(config, &server_);
    // This file and the two diagnostic files below go to the test's own directory, so that runs do
    // not mix their output.
    gateway_->SetSdpHevcPath(dir_.File("sdp-hevc.txt"));
    orbelle::SerialBridgeSettings bridge;
    bridge.udpListenPort = 0;
    bridge.tcpPort = 0;
    bridge.udpDestinationAddress = "127.0.0.1";
    bridge.udpDestinationPort = bridgeOut_.port;
    bridge.diagnostics.rawInputPath = dir_.File("parse2.bin");
    bridge.diagnostics.checksumLogPath = dir_.File("parse1.txt");
    // The callback reaches the gateway through gateway_ at the time of each call, so the gateway
    // has to outlive the bridge.
    bridge_ = std::make_unique<orbelle::SerialBridge>(
        bridge, [this](const uint8_t* bytes, size_t length) { return gateway_->SendSerial(bytes, length); });
  }

  // Takes things down in reverse order of use: the window holds plain pointers to the bridge and
  // the gateway, the bridge calls the gateway, and the gateway was given server_.
  void TearDown() override {
    window_.reset();
    bridge_.reset();
    gateway_.reset();
    CCameraMngr::getInstance()->DisconnectServer(server_.serverId);
  }

  // Writes the entries to the file, closes it at the end of the inner block, and then lets the
  // window load them. A failed assertion here leaves this helper but does not stop the calling
  // test.
  void MakeWindow(const QStringList& entries) {
    {
      QSettings file(SettingsPath(), QSettings::IniFormat);
      file.setValue(QStringLiteral("listInfo/listNum"), QString::number(entries.size()));
      for (int i = 0; i < entries.size(); ++i) file.setValue(QStringLiteral("listInfo/num%1").arg(i), entries[i]);
    }
    // quit_ is handed over here, so a test that wants another exit action assigns it before
    // calling MakeWindow.
    window_ = std::make_unique<orbelle::MainWindow>(orbelle::MainWindow::Parts{
        &settings_, gateway_.get(), bridge_.get(), &server_, &prompter_, quit_});
    ASSERT_TRUE(window_->Initialize());
    window_->show();
  }

  QTableWidget* Table() const { return window_->ListView(); }
  orbelle::ImageButton* AddButton() const { return window_->AddButton(); }
  QStringList StateTexts() const {
    QStringList texts;
    for (int row = 0; row < Table()->rowCount(); ++row) texts << Table()->item(row, 1)->text();
    return texts;
  }
  std::vector<bool> Ticks() const {
    std::vector<bool> ticks;
    for (int row = 0; row < Table()->rowCount(); ++row) ticks.push_back(Table()->item(row, 0)->checkState() == Qt::Checked);
    return ticks;
  }
  void ClickRowText(int row) {
    // visualItemRect gives viewport coordinates, so the click is sent to the viewport and not to
    // the table.
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, Table()->visualItemRect(Table()->item(row, 1)).center());
  }
  void ClickRowTick(int row) {
    const QRect cell = Table()->visualItemRect(Table()->item(row, 0));
    // Ten pixels in from the left edge lands on the check box, whereas the cell's centre would hit
    // its text.
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
  }

  QString SettingsPath() const { return QString::fromStdString(dir_.File("orbelle.ini")); }
  QString StoredValue(const char* key) {
    settings_.Flush();
    return QSettings(SettingsPath(), QSettings::IniFormat).value(QString::fromLatin1(key)).toString();
  }
  // The temporary byte array lives until StoredValue returns, so its pointer stays valid for the
  // call.
  QString StoredEntry(int index) { return StoredValue(QStringLiteral("listInfo/num%1").arg(index).toLatin1().constData()); }

  static std::unique_ptr<qorsim::Simulator> sim_;
  // Declared before settings_, whose initialiser takes its path from this directory.
  testsupport::TempDir dir_{"mainwindow"};
  orbelle::ClientSettings settings_{SettingsPath()};
  RecordingPrompter prompter_;
  _CAM_SERVER_INFO server_{};
  gwtest::UdpSocket bridgeOut_;  // where the bridge sends the camera's serial payloads
  std::unique_ptr<orbelle::RtspGateway> gateway_;
  std::unique_ptr<orbelle::SerialBridge> bridge_;
  std::unique_ptr<orbelle::MainWindow> window_;
  int quits_ = 0;
  std::function<void()> quit_ = [this] { ++quits_; };  // what the window's exit does
};

// Being inline, the definition can sit in a header that several test sources include.
inline std::unique_ptr<qorsim::Simulator> MainWindowFixture::sim_;

}  // namespace uitest
