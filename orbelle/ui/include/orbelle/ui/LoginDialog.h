// The login dialog. Every press of OK ends this run of the dialog; the caller shows a fresh one
// until a login succeeds or the user cancels.
#pragma once

#include <QDialog>

#include "orbelle/ui/LoginFlow.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace orbelle {

class ImageButton;
class Prompter;
class WindowBody;

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  LoginDialog(LoginFlow* flow, Prompter* prompter, QWidget* parent = nullptr);

  bool LoggedIn() const { return m_loggedIn; }
  bool Cancelled() const { return m_cancelled; }

  // For tests and screenshots.
  QLineEdit* UserField() const { return m_user; }
  QLineEdit* PasswordField() const { return m_password; }
  QCheckBox* RememberBox() const { return m_remember; }
  QLabel* KeyringNote() const { return m_keyringNote; }
  ImageButton* OkButton() const { return m_ok; }
  ImageButton* CancelButton() const { return m_cancel; }

 private:
  void PressOk();
  void PressCancel();

  LoginFlow* m_flow;
  Prompter* m_prompter;
  WindowBody* m_body = nullptr;
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_remember = nullptr;
  QLabel* m_keyringNote = nullptr;
  ImageButton* m_ok = nullptr;
  ImageButton* m_cancel = nullptr;
  ImageButton* m_close = nullptr;
  bool m_loggedIn = false;
  bool m_cancelled = false;
};

}  // namespace orbelle
