// The login against the simulator: the remembered user, the password kept in the keyring (never in
// the settings file), what a failed login forgets, and the dialog that each press of OK ends.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "lumora/CameraMngr.h"
#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/LoginDialog.h"
#include "orbelle/ui/LoginFlow.h"
#include "testsupport/files.h"
#include "testsupport/loopback.h"
#include "ui_test_support.h"

namespace {

using orbelle::LoginFlow;
using orbelle::LoginForm;

// Runs LoginFlow and LoginDialog against one simulator that the whole suite shares. Login supplies
// the real connect step, which fills server_, and Flow wraps it with the fixture's settings and
// in-memory keyring. Each Flow() call builds a new object, so what a later flow remembers can only
// have come through settings_ and keyring_, as it would after a restart. FileValue and
// WriteFileValue go around the flow and look at or prepare the settings file itself.
class LoginTest : public ::testing::Test {
 protected:
  // The application object is set up first because the dialogs are widgets, and Qt needs a
  // QApplication before it can build one.
  static void SetUpTestSuite() {
    uitest::App();
    std::string error;
    sim_ = uitest::StartSimulator(&error);
    ASSERT_NE(nullptr, sim_) << error;
  }
  static void TearDownTestSuite() { sim_.reset(); }

  void SetUp() override { uitest::EnterProgramFolder(); }
  // An id of 0 means that no connection was made, as in the tests whose login is refused, so there
  // is nothing to disconnect.
  void TearDown() override {
    if (server_.serverId != 0) CCameraMngr::getInstance()->DisconnectServer(server_.serverId);
  }

  // The connect callback captures this and writes to server_, so a flow built from it must not
  // outlive the test object.
  orbelle::ServerLogin Login(uint16_t port) {
    orbelle::ServerLogin login;
    login.prepareEngine = [] {
      CLumora::Initialize(nullptr);
      CCameraMngr::getInstance();
    };
    login.connect = [this, port](const QString& user, const QString& password) {
      // A test may log in more than once. The earlier connection is dropped first, and clearing
      // the record keeps its old id from being disconnected again in TearDown.
      if (server_.serverId != 0) CCameraMngr::getInstance()->DisconnectServer(server_.serverId);
      server_ = {};
      // The byte arrays from toUtf8 are temporaries that live until the call has returned, which
      // is long enough for the raw pointers. ConnectServer reports success as 0, and the
      // comparison turns that into true.
      return CCameraMngr::getInstance()->ConnectServer("127.0.0.1", port, user.toUtf8().constData(),
                                                       password.toUtf8().constData(), &server_, 2) == 0;
    };
    return login;
  }
  LoginFlow Flow(uint16_t port) { return LoginFlow(&settings_, &keyring_, Login(port)); }
  LoginFlow Flow() { return Flow(sim_->ControlPort()); }

  QString FileValue(const char* key) {
    settings_.Flush();
    return QSettings(Path(), QSettings::IniFormat).value(QString::fromLatin1(key)).toString();
  }
  QString Path() const { return QString::fromStdString(dir_.File("orbelle.ini")); }
  // Writes past settings_ to put the file into a chosen state before a flow reads it. The value
  // reaches the disk when the local QSettings is destroyed.
  void WriteFileValue(const char* key, const QString& value) {
    QSettings file(Path(), QSettings::IniFormat);
    file.setValue(QString::fromLatin1(key), value);
  }

  static std::unique_ptr<qorsim::Simulator> sim_;
  testsupport::TempDir dir_{"login"};
  orbelle::ClientSettings settings_{Path()};
  uitest::MemoryKeyring keyring_;
  _CAM_SERVER_INFO server_{};
};

std::unique_ptr<qorsim::Simulator> LoginTest::sim_;

TEST_F(LoginTest, ARememberedLoginKeepsThePasswordInTheKeyringOnly) {
  LoginFlow flow = Flow();
  const LoginFlow::Result result = flow.Submit(LoginForm{uitest::kUser, uitest::kPassword, true});
  EXPECT_EQ(LoginFlow::Outcome::kLoggedIn, result.outcome);
  EXPECT_TRUE(result.message.isEmpty());
  EXPECT_NE(0, server_.serverId);
  // Indexing a map creates an empty entry when the key is absent, so a password that was not
  // stored shows up as a failed comparison.
  EXPECT_EQ(QString(uitest::kPassword), keyring_.entries[uitest::kUser]);
  EXPECT_EQ(QString(), FileValue("login/passWord"));
  EXPECT_EQ(QString(uitest::kUser), FileValue("login/userName"));
  EXPECT_EQ(QStringLiteral("1"), FileValue("login/remember"));

  // A second flow over the same settings and keyring plays the part of the next program start.
  const orbelle::RememberedLogin next = Flow().Load();
  EXPECT_EQ(QString(uitest::kUser), next.user);
  EXPECT_EQ(QString(uitest::kPassword), next.password);
  EXPECT_TRUE(next.remember);
  // Shows that the file has content; on an empty file the search below would pass without proving
  // anything.
  EXPECT_FALSE(QSettings(Path(), QSettings::IniFormat).allKeys().isEmpty());
  // Searches the raw text, so the password is noticed under whatever key it might have been
  // written.
  EXPECT_FALSE(testsupport::ReadFile(dir_.File("orbelle.ini")).find(uitest::kPassword) != std::string::npos);
}

TEST_F(LoginTest, AFailedLoginForgetsThePasswordAndKeepsTheUser) {
  keyring_.entries[uitest::kUser] = uitest::kPassword;
  struct Case {
    const char* name;
    uint16_t port;
    const char* password;
  };
  const Case cases[] = {
      {"wrong password", sim_->ControlPort(), "not-it"},
      {"server down", testsupport::FreeLoopbackPort(SOCK_STREAM), uitest::kPassword},
  };
  for (const Case& c : cases) {
    // The previous case erased the entry, so it is put back to give each case something to forget.
    keyring_.entries[uitest::kUser] = uitest::kPassword;
    const LoginFlow::Result result = Flow(c.port).Submit(LoginForm{uitest::kUser, c.password, true});
    EXPECT_EQ(LoginFlow::Outcome::kConnectFailed, result.outcome) << c.name;
    EXPECT_EQ(QStringLiteral("connect server failed!"), result.message) << c.name;
    // Uses count because indexing with [] would create the very entry whose absence is being
    // checked.
    EXPECT_EQ(0u, keyring_.entries.count(uitest::kUser)) << c.name;
    EXPECT_EQ(QString(uitest::kUser), FileValue("login/userName")) << c.name;
  }
}

TEST_F(LoginTest, TheSettingsFileIsUtf8Text) {
  const QString user = QStringLiteral("管理员");
  // The result is ignored: the user name is stored whether the login succeeds or fails.
  Flow().Submit(LoginForm{user, QStringLiteral("x"), false});
  const std::string file = testsupport::ReadFile(dir_.File("orbelle.ini"));
  // Looks at the raw bytes, since reading through QSettings would undo any escaping of the
  // characters and hide it.
  EXPECT_NE(std::string::npos, file.find("userName=" + user.toStdString())) << file;
  EXPECT_EQ(user, Flow().Load().user);
}

TEST_F(LoginTest, TheRememberBoxOffClearsTheKeyringEntry) {
  keyring_.entries[uitest::kUser] = uitest::kPassword;
  EXPECT_EQ(LoginFlow::Outcome::kLoggedIn, Flow().Submit(LoginForm{uitest::kUser, uitest::kPassword, false}).outcome);
  // The login itself succeeds; it is the unticked box that removes the password stored earlier,
  // while the user name is still remembered.
  EXPECT_TRUE(keyring_.entries.empty());
  EXPECT_EQ(QStringLiteral("0"), FileValue("login/remember"));
  const orbelle::RememberedLogin next = Flow().Load();
  EXPECT_EQ(QString(uitest::kUser), next.user);
  EXPECT_TRUE(next.password.isEmpty());
}

TEST_F(LoginTest, EmptyFieldsAreRefusedBeforeTheServerAndStillWriteTheBox) {
  // One form lacks the user and the other the password. Both are turned away before the connect
  // callback runs, so server_ keeps its id of 0.
  for (const LoginForm& form : {LoginForm{"", uitest::kPassword, true}, LoginForm{uitest::kUser, "", true}}) {
    const LoginFlow::Result result = Flow().Submit(form);
    EXPECT_EQ(LoginFlow::Outcome::kMissingFields, result.outcome);
    EXPECT_EQ(QStringLiteral("请输入用户名和密码！"), result.message);
  }
  EXPECT_EQ(QStringLiteral("1"), FileValue("login/remember"));
  // The user name stays unwritten even though the second form has one; a refused form stores just
  // the state of the box.
  EXPECT_EQ(QString(), FileValue("login/userName"));
  EXPECT_EQ(0, server_.serverId);
}

TEST_F(LoginTest, APlainTextPasswordFromAnOlderVersionMovesToTheKeyring) {
  WriteFileValue("login/userName", uitest::kUser);
  WriteFileValue("login/passWord", uitest::kPassword);
  WriteFileValue("login/remember", QStringLiteral("1"));
  LoginFlow flow = Flow();
  const orbelle::RememberedLogin remembered = flow.Load();
  EXPECT_EQ(QString(uitest::kPassword), remembered.password);
  // Load finds the password in the settings file, and the following Submit leaves it in the
  // keyring with the file's value empty.
  EXPECT_EQ(LoginFlow::Outcome::kLoggedIn, flow.Submit(LoginForm{remembered.user, remembered.password, true}).outcome);
  EXPECT_EQ(QString(uitest::kPassword), keyring_.entries[uitest::kUser]);
  EXPECT_EQ(QString(), FileValue("login/passWord"));
}

TEST_F(LoginTest, WithoutAKeyringOnlyTheUserIsRememberedAndTheDialogSaysSo) {
  keyring_.available = false;
  const LoginFlow::Result result = Flow().Submit(LoginForm{uitest::kUser, uitest::kPassword, true});
  EXPECT_EQ(LoginFlow::Outcome::kLoggedIn, result.outcome);
  EXPECT_FALSE(result.keyringAvailable);
  // With no keyring the password is dropped and does not fall back to the settings file.
  EXPECT_EQ(QString(), FileValue("login/passWord"));

  LoginFlow flow = Flow();
  uitest::RecordingPrompter prompter;
  orbelle::LoginDialog dialog(&flow, &prompter);
  EXPECT_EQ(QString(uitest::kUser), dialog.UserField()->text());
  EXPECT_TRUE(dialog.PasswordField()->text().isEmpty());
  // The box keeps its stored tick although there was no password to fill in.
  EXPECT_TRUE(dialog.RememberBox()->isChecked());
  // isHidden tells whether the note itself was hidden. isVisible would be false in any case,
  // because the dialog is not shown here.
  EXPECT_FALSE(dialog.KeyringNote()->isHidden());
}

// The dialog as the login loop runs it: a wrong password ends the run without a flag and a
// message; the next dialog logs in; Cancel sets its flag.
TEST_F(LoginTest, EachPressOfOkEndsTheDialogRun) {
  LoginFlow flow = Flow();
  uitest::RecordingPrompter prompter;
  {
    orbelle::LoginDialog dialog(&flow, &prompter);
    dialog.show();
    EXPECT_TRUE(dialog.KeyringNote()->isHidden());
    dialog.UserField()->setText(uitest::kUser);
    dialog.PasswordField()->setText(QStringLiteral("wrong"));
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.LoggedIn());
    EXPECT_FALSE(dialog.Cancelled());
    EXPECT_EQ(QStringList{QStringLiteral("connect server failed!")}, prompter.informed);
  }
  {
    orbelle::LoginDialog dialog(&flow, &prompter);
    dialog.show();
    // The failed attempt above stored the user name, so this dialog starts with it filled in.
    EXPECT_EQ(QString(uitest::kUser), dialog.UserField()->text());
    dialog.PasswordField()->setText(uitest::kPassword);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.LoggedIn());
    // The value 1 is QDialog::Accepted.
    EXPECT_EQ(1, dialog.result());
  }
  {
    orbelle::LoginDialog dialog(&flow, &prompter);
    dialog.show();
    EXPECT_TRUE(uitest::SaveScreenshot(&dialog, QStringLiteral("login-dialog")));
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.Cancelled());
  }
  // The prompter is shared by all three dialogs and its one message is the failed connect. A
  // picture that could not be loaded would have added another.
  EXPECT_EQ(1, prompter.informed.size()) << "every picture was found";
}

TEST_F(LoginTest, AMissingBackgroundIsReportedAndTheDialogStillWorks) {
  testsupport::TempDir empty("nores");
  // The pictures are looked up relative to the current directory, so an empty directory makes the
  // background unavailable.
  QDir::setCurrent(QString::fromStdString(empty.Path()));
  LoginFlow flow = Flow();
  uitest::RecordingPrompter prompter;
  orbelle::LoginDialog dialog(&flow, &prompter);
  EXPECT_EQ(QStringList{QStringLiteral("m_hLogon=NULL")}, prompter.informed);
  dialog.UserField()->setText(uitest::kUser);
  dialog.PasswordField()->setText(uitest::kPassword);
  QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog.LoggedIn());
}

}  // namespace
