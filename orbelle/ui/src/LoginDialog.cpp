/*
 * Shows the fixed-size login window and passes its input to a LoginFlow. The constructor builds
 * the controls, then fills them from LoginFlow::Load(). OK closes the dialog and submits the form,
 * leaving the outcome in m_loggedIn; Cancel and the close button share one path that sets
 * m_cancelled. Messages go through the Prompter.
 */
#include "orbelle/ui/LoginDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "orbelle/ui/ImageButton.h"
#include "orbelle/ui/Pictures.h"
#include "orbelle/ui/Prompter.h"
#include "orbelle/ui/TextOnPicture.h"
#include "orbelle/ui/WindowBody.h"

namespace orbelle {

namespace {

constexpr const char* kVersion = "1.0.0.006";

}  // namespace

LoginDialog::LoginDialog(LoginFlow* flow, Prompter* prompter, QWidget* parent)
    : QDialog(parent), m_flow(flow), m_prompter(prompter) {
  setWindowTitle(QStringLiteral("Login"));
  setFixedSize(300, 205);
  const QPixmap background = LoadBackground(QStringLiteral("test1.bmp"));
  // Made before the other controls so that they stack above it.
  m_body = new WindowBody(this, background);
  if (background.isNull()) m_prompter->Inform(this, kMissingPictureText);

  TitleOnPicture(QStringLiteral("Login"), this, QRect(8, 3, 120, 18));
  TextOnPicture(QStringLiteral("版本：%1").arg(QLatin1String(kVersion)), this, QRect(5, 185, 150, 15));
  TextOnPicture(QStringLiteral("用户名"), this, QRect(40, 62, 60, 22));
  TextOnPicture(QStringLiteral("密码"), this, QRect(40, 94, 60, 22));
  m_user = new QLineEdit(this);
  m_user->setGeometry(100, 62, 150, 22);
  m_user->setMaxLength(63);
  m_password = new QLineEdit(this);
  m_password->setGeometry(100, 94, 150, 22);
  m_password->setMaxLength(63);
  m_password->setEchoMode(QLineEdit::Password);
  m_remember = new QCheckBox(QStringLiteral("记住密码"), this);
  m_remember->setGeometry(100, 122, 150, 20);
  // Created in either case; the end of the constructor hides it if Load() could reach the keyring.
  m_keyringNote = TextOnPicture(LoginFlow::KeyringMissingNote(), this, QRect(5, 166, 290, 16));
  m_keyringNote->setStyleSheet(QStringLiteral("color: rgb(150, 40, 20); font-size: 9pt;"));

  m_ok = new ImageButton(QStringLiteral("确定"), this);
  m_ok->setGeometry(100, 146, 70, 22);
  m_cancel = new ImageButton(QStringLiteral("取消"), this);
  m_cancel->setGeometry(180, 146, 70, 22);
  m_close = new ImageButton(QStringLiteral("×"), this);
  m_close->setGeometry(278, 4, 18, 18);
  connect(m_ok, &QPushButton::clicked, this, &LoginDialog::PressOk);
  connect(m_cancel, &QPushButton::clicked, this, &LoginDialog::PressCancel);
  connect(m_close, &QPushButton::clicked, this, &LoginDialog::PressCancel);

  const RememberedLogin remembered = m_flow->Load();
  m_user->setText(remembered.user);
  // Without the remember flag only the user name is filled in.
  if (remembered.remember) {
    m_remember->setChecked(true);
    m_password->setText(remembered.password);
  }
  m_keyringNote->setVisible(!remembered.keyringAvailable);
}

void LoginDialog::PressOk() {
  // This ends the dialog's event loop, but exec() cannot return until this slot does, so
  // m_loggedIn is set by the time the caller goes on. A failed login closes the dialog with
  // Accepted too, so the result code alone does not show success.
  done(QDialog::Accepted);
  const LoginFlow::Result result =
      m_flow->Submit(LoginForm{m_user->text(), m_password->text(), m_remember->isChecked()});
  if (!result.message.isEmpty()) m_prompter->Inform(this, result.message);
  m_loggedIn = result.outcome == LoginFlow::Outcome::kLoggedIn;
  if (m_loggedIn) done(1);
}

void LoginDialog::PressCancel() {
  // StopProgram() rejects dialogs directly and does not set this flag.
  m_cancelled = true;
  reject();
}

}  // namespace orbelle
