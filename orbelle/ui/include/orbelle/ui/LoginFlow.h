// What the login dialog does with its fields: the remembered user (and password, from the
// keyring), and one press of OK against the server.
#pragma once

#include <QString>
#include <functional>

#include "orbelle/ui/ClientSettings.h"
#include "orbelle/ui/PasswordKeyring.h"

namespace orbelle {

// The engine start and the connect of one press of OK.
struct ServerLogin {
  std::function<void()> prepareEngine;
  std::function<bool(const QString& user, const QString& password)> connect;  // true: connected
};

struct RememberedLogin {
  QString user;
  QString password;  // shown only when remember is set
  bool remember = false;
  bool keyringAvailable = true;
};

struct LoginForm {
  QString user;
  QString password;
  bool remember = false;
};

class LoginFlow {
 public:
  enum class Outcome { kLoggedIn, kMissingFields, kConnectFailed };
  struct Result {
    Outcome outcome = Outcome::kConnectFailed;
    QString message;  // for a message box; empty on success
    bool keyringAvailable = true;
  };

  static const QString& KeyringMissingNote();

  LoginFlow(ClientSettings* settings, PasswordKeyring* keyring, ServerLogin login);

  RememberedLogin Load();
  Result Submit(const LoginForm& form);

 private:
  // Keeps or forgets the password of form.user; false when no keyring answered.
  bool RememberPassword(const LoginForm& form, bool loggedIn);

  ClientSettings* m_settings;
  PasswordKeyring* m_keyring;
  ServerLogin m_login;
};

}  // namespace orbelle
