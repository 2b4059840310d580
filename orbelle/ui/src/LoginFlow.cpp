/*
 * Carries out a login and decides what is remembered of it: the user name and the remember flag go
 * to the settings, the password to the keyring. Load() gives the values to prefill. Submit()
 * connects before it touches the keyring, because the outcome decides whether the password is
 * written or removed, and it flushes the settings before returning.
 */
#include "orbelle/ui/LoginFlow.h"

namespace orbelle {

LoginFlow::LoginFlow(ClientSettings* settings, PasswordKeyring* keyring, ServerLogin login)
    : m_settings(settings), m_keyring(keyring), m_login(std::move(login)) {}

const QString& LoginFlow::KeyringMissingNote() {
  static const QString note = QStringLiteral("No desktop keyring: only the user name is remembered.");
  return note;
}

RememberedLogin LoginFlow::Load() {
  RememberedLogin remembered;
  remembered.user = m_settings->UserName();
  remembered.remember = m_settings->Remember();
  QString password;
  // Read even when the password is not wanted, since the result also shows whether a keyring is
  // available.
  const PasswordKeyring::Result read = m_keyring->Read(remembered.user, &password);
  remembered.keyringAvailable = read != PasswordKeyring::Result::kUnavailable;
  // An older version kept the password in the file; it is offered until the next login moves it.
  if (read != PasswordKeyring::Result::kOk) password = m_settings->PlainPassword();
  if (remembered.remember) remembered.password = password;
  return remembered;
}

LoginFlow::Result LoginFlow::Submit(const LoginForm& form) {
  if (m_login.prepareEngine) m_login.prepareEngine();
  m_settings->SetRemember(form.remember);
  Result result;
  if (form.user.isEmpty() || form.password.isEmpty()) {
    // This early return stores the remember flag but leaves the saved user name and passwords
    // alone.
    m_settings->Flush();
    result.outcome = Outcome::kMissingFields;
    result.message = QStringLiteral("请输入用户名和密码！");
    return result;
  }
  const bool loggedIn = m_login.connect(form.user, form.password);
  m_settings->SetUserName(form.user);
  m_settings->BlankPassword();  // the file never keeps one, whatever an older version left there
  result.keyringAvailable = RememberPassword(form, loggedIn);
  m_settings->Flush();
  if (loggedIn) {
    result.outcome = Outcome::kLoggedIn;
  } else {
    result.outcome = Outcome::kConnectFailed;
    result.message = QStringLiteral("connect server failed!");
  }
  return result;
}

bool LoginFlow::RememberPassword(const LoginForm& form, bool loggedIn) {
  // A failed login or a cleared box deletes the stored entry. kNotFound from Remove() still counts
  // as an available keyring.
  const PasswordKeyring::Result result = form.remember && loggedIn ? m_keyring->Write(form.user, form.password)
                                                                   : m_keyring->Remove(form.user);
  return result != PasswordKeyring::Result::kUnavailable;
}

}  // namespace orbelle
